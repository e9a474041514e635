// /native/save: downloads a catalogue track into the save folder, records it in the library index and
// answers with the file's path. A file already on disk is not fetched again; a downloaded file without an
// ID3v2 tag gets one in front, so music players can name it.
#include "appdata/log.hpp"
#include "bridge/bridge.hpp"
#include "bridge/file_name.hpp"
#include "bridge/id3_tag.hpp"
#include "bridge/route_table.hpp"
#include "bridge/save_reply.hpp"
#include "bridge/save_track.hpp"
#include "bridge/track_id.hpp"
#include "http/client.hpp"
#include "http/content_range.hpp"
#include "http/url.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "service/product.hpp"
#include "service/service.hpp"
#include "store/library.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vt::bridge {

namespace {

// A file of this size or smaller is not a track: a cached one is fetched again, a download is refused.
constexpr std::int64_t minTrackBytes = 1024;

// The partial download: created when the service's reply begins, removed again on every path unless it
// was renamed into place.
class PartFile {
  public:
    PartFile(std::string path, PartialFiles& listed) : path_(std::move(path)), listed_(listed) {}
    ~PartFile() {
        file_ = platform::File();
        if (created_ && !kept_) (void)platform::removeFile(path_); // a leftover is only a stray file
        if (created_) listed_.forget(path_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the file new for reading and writing; the error's text on failure. A stale one (a killed
    // run's) goes first, a link under the name as itself: nothing planted there is written through.
    std::string create() {
        (void)platform::removeFile(path_);
        file_ = platform::File::createNew(path_, 0666);
        if (!file_.isOpen()) return file_.error();
        created_ = true;
        listed_.note(path_);
        return {};
    }
    bool created() const { return created_; }

    // Empties a created file for a download that starts again: removed and made anew, so it is always a
    // file this save created. The error's text on failure.
    std::string restart() {
        file_ = platform::File();
        (void)platform::removeFile(path_);
        written_ = 0;
        file_ = platform::File::createNew(path_, 0666);
        return file_.isOpen() ? std::string() : file_.error();
    }

    bool write(std::string_view data) {
        if (!file_.write(data)) return false;
        written_ += static_cast<std::int64_t>(data.size());
        return true;
    }
    std::int64_t written() const { return written_; }
    // The system's words for the last failed write, sync or close ("write PATH: no space left on device").
    const std::string& error() const { return file_.error(); }

    // Has the bytes reach the disk, then closes the file: the rename that follows must not name a file
    // whose data a power cut could still lose.
    bool finish() { return file_.sync() && file_.close(); }

    // Renames the finished file to `target`, replacing what is there, and has the new name reach the
    // disk; fails with the error's text.
    platform::Result<void> moveTo(const std::string& target) {
        if (platform::Result<void> moved = platform::renameDurably(path_, target); !moved) return moved;
        kept_ = true;
        return {};
    }

  private:
    std::string path_;
    PartialFiles& listed_;
    platform::File file_;
    bool created_ = false;
    bool kept_ = false;
    std::int64_t written_ = 0;
};

// The body on its way into the partial file. Its first bytes are held back until they show whether the
// service's file carries a tag of its own; one that does not gets ours in front. A tagged file goes to
// disk byte for byte as it came.
class TaggedBody {
  public:
    TaggedBody(PartFile& part, std::string tag) : part_(part), tag_(std::move(tag)) {}

    bool write(std::string_view data) {
        received_ += static_cast<std::int64_t>(data.size());
        if (decided_) return part_.write(data);
        head_.append(data);
        return head_.size() < id3HeaderBytes || flush();
    }

    // Writes what is still held back; called once the body is complete.
    bool flush() {
        if (decided_) return true;
        decided_ = true;
        if (!id3v2TagSize(head_) && !part_.write(tag_)) return false;
        return part_.write(head_);
    }

    // Bytes of the body as the service sent them (the tag not counted).
    std::int64_t received() const { return received_; }

    // Forgets what came, for a download that starts again into an emptied file.
    void restart() {
        head_.clear();
        decided_ = false;
        received_ = 0;
    }

  private:
    PartFile& part_;
    std::string tag_;
    std::string head_;
    bool decided_ = false;
    std::int64_t received_ = 0;
};

// The download address: the id as one path segment, never a "." or ".." that would leave /dl/.
std::string downloadURL(const service::Remote& remote, const std::string& id) {
    std::string segment = http::escapePathSegment(id);
    if (segment == ".") segment = "%2E";
    if (segment == "..") segment = "%2E%2E";
    return remote.baseURL() + service::downloadPath + segment + service::downloadQuery;
}

// Size of a regular file at the path, or -1 when there is none: a link planted under the name is no
// saved track, whatever it points to.
std::int64_t regularFileSize(const std::string& path) {
    auto info = platform::linkInfo(path);
    return info && info->regular ? info->size : -1;
}

// How one request of a download ended.
struct Fetched {
    enum Kind {
        complete, // the whole body is in the partial file
        cut,      // the network ended it (or no reply came): another request may finish it
        refused,  // the service or the disk said no: the save fails with `status` and `text`
        stopped,  // nobody wants the save any more
    } kind = complete;
    int status = 0;
    std::string text;
};

// A length beyond any file is no length.
std::optional<std::int64_t> asLength(std::optional<std::uint64_t> n) {
    if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

// One download, over as many requests as the network makes it take.
class Download {
  public:
    Download(Bridge& bridge, const std::string& id, PartFile& part, TaggedBody& body, SaveSink& sink)
        : bridge_(bridge), id_(id), part_(part), body_(body), sink_(sink) {}

    // One request: for the bytes still missing when the service has said it serves ranges, else for the
    // whole file into an emptied partial file. The partial file is made only once the service has
    // answered 200; the body streams into it.
    Fetched fetch() {
        const std::int64_t from = ranges_ ? body_.received() : 0;
        http::ClientRequest request;
        request.url = downloadURL(bridge_.remote, id_);
        request.headers = {{"User-Agent", userAgent}};
        if (from > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(from) + "-");

        std::string createError;
        bool copyFailed = false;
        bool givenUp = false;
        bool misplaced = false;
        http::ReplySink reply;
        reply.onHead = [&](int status, const http::Headers& headers) {
            if (status == 206 && from > 0) {
                auto range = http::parseContentRange(headers.get("Content-Range"));
                if (!range || range->first != static_cast<std::uint64_t>(from)) {
                    misplaced = true;
                    return false;
                }
                if (auto whole = asLength(range->total)) total_ = whole;
            } else if (status == 200) {
                createError = part_.created() ? part_.restart() : part_.create();
                if (!createError.empty()) return false;
                body_.restart();
                total_ = asLength(http::declaredLength(headers));
            } else {
                return false;
            }
            ranges_ = status == 206 || http::allowsByteRanges(headers);
            sink_.progress(body_.received(), total_);
            return true;
        };
        reply.onData = [&](std::string_view data) {
            if (!body_.write(data)) {
                copyFailed = true;
                return false;
            }
            sink_.progress(body_.received(), total_);
            return true;
        };
        if (sink_.mayStop()) {
            reply.keepGoing = [&] {
                if (!sink_.wanted()) givenUp = true;
                return !givenUp;
            };
        }
        const http::ClientResult sent = bridge_.remote.client().send(request, reply);
        if (givenUp) return {Fetched::stopped};
        if (sent.status == 0) return {Fetched::cut, 502, sent.error.empty() ? "no reply" : sent.error};
        // A piece that is not the one asked for: the next request asks for the whole file.
        if (misplaced) {
            ranges_ = false;
            return {Fetched::cut, 502, "origin returned " + std::to_string(sent.status)};
        }
        if (sent.status != 200 && sent.status != 206)
            return {Fetched::refused, 502, "origin returned " + std::to_string(sent.status)};
        if (!createError.empty()) return {Fetched::refused, 500, createError};
        // A file that cannot be written (a full disk, a folder turned read-only) is told in the system's
        // words; a reply cut short is a failed download.
        if (copyFailed) return {Fetched::refused, 500, part_.error()};
        if (!sent.ok() || (total_ && body_.received() < *total_))
            return {Fetched::cut, 500, "download failed"};
        return {Fetched::complete};
    }

    std::optional<std::int64_t> total() const { return total_; }

  private:
    Bridge& bridge_;
    const std::string& id_;
    PartFile& part_;
    TaggedBody& body_;
    SaveSink& sink_;
    std::optional<std::int64_t> total_;
    bool ranges_ = false; // the service's last reply allowed ranges
};

// Waits `wait` before a download's next request, while the save is still wanted.
bool pauseWhileWanted(std::chrono::milliseconds wait, SaveSink& sink) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (sink.wanted()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, http::keepGoingInterval));
    }
    return false;
}

} // namespace

void saveTrack(Bridge& bridge, const SaveOrder& order, SaveSink& reply, const RetryPlan& retries) {
    const std::string& id = order.id;
    if (id.empty()) {
        reply.error(400, "id required");
        return;
    }
    if (std::string fault = trackIdFault(id); !fault.empty()) {
        reply.error(400, fault);
        return;
    }
    std::string title = order.title;
    if (title.empty()) title = "track-" + id;

    store::libEntry entry;
    entry.ID = id;
    entry.Title = title;
    entry.Genre = order.genre;
    entry.Length = order.length;
    entry.File = platform::joinPath(bridge.musicDir(), safeFileName(title) + "-" + id + ".mp3");

    // A second save of the same file waits here, then finds the first one's file and answers from it;
    // one whose follower goes away meanwhile stops waiting and leaves.
    SavePathLock hold(bridge.saveLocks, entry.File, [&] { return reply.wanted(); });
    if (!hold.held()) return;

    if (std::int64_t size = regularFileSize(entry.File); size > minTrackBytes) {
        entry.Size = size;
        entry.SavedAt = bridge.timeStamp();
        if (platform::Result<void> added = bridge.library.libAdd(entry); !added) {
            reply.error(500, added.error());
            return;
        }
        reply.finish(200, text::Json{{"cached", true}, {"ok", true}, {"path", entry.File}});
        return;
    }

    PartFile part(entry.File + ".part", bridge.partialFiles);
    TaggedBody body(part, id3Tag({entry.Title, entry.Genre, id, entry.Length, bridge.descriptions.find(id)}));
    Download download(bridge, id, part, body, reply);
    for (std::size_t attempt = 0;; ++attempt) {
        const Fetched got = download.fetch();
        if (got.kind == Fetched::complete) break;
        if (got.kind == Fetched::stopped) return; // the partial file goes, and nothing is recorded
        if (got.kind == Fetched::cut && attempt < retries.waits.size()) {
            reply.retrying(static_cast<int>(attempt) + 1, retries.waits[attempt]);
            if (!pauseWhileWanted(retries.waits[attempt], reply)) return;
            continue;
        }
        reply.error(got.status, got.text);
        return;
    }
    // The minimum counts the service's bytes: our tag does not make a track of a short reply.
    if (!body.flush()) {
        reply.error(500, part.error());
        return;
    }
    if (!part.created() || body.received() < minTrackBytes) {
        reply.error(500, "download failed");
        return;
    }
    if (!part.finish()) {
        reply.error(500, part.error());
        return;
    }
    if (platform::Result<void> moved = part.moveTo(entry.File); !moved) {
        reply.error(500, moved.error());
        return;
    }

    entry.Size = part.written();
    entry.SavedAt = bridge.timeStamp();
    if (platform::Result<void> added = bridge.library.libAdd(entry); !added) {
        // A save is one step: a file the index does not name is out of the library's reach.
        (void)platform::removeFile(entry.File);
        reply.error(500, added.error());
        return;
    }
    appdata::logf("saved track {} -> {} ({} bytes)", id, entry.File, entry.Size);
    reply.finish(200, text::Json{{"ok", true}, {"path", entry.File}, {"size", entry.Size}});
}

void handleSave(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    SaveReply reply(w, r);
    saveTrack(bridge, SaveOrder{r.query("id"), r.query("title"), r.query("genre"), r.query("length")}, reply);
}

} // namespace vt::bridge
