// /native/save: downloads a catalogue track into the save folder, records it in the library index and
// answers with the file's path. A file already on disk is not fetched again; a downloaded file without an
// ID3v2 tag gets one in front, so music players can name it.
#include "appdata/log.hpp"
#include "bridge/bridge.hpp"
#include "bridge/file_name.hpp"
#include "bridge/id3_tag.hpp"
#include "bridge/route_table.hpp"
#include "bridge/save_reply.hpp"
#include "bridge/track_id.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "service/product.hpp"
#include "service/service.hpp"
#include "store/library.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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

    // Creates or truncates the file for reading and writing; the error's text on failure.
    std::string create() {
        file_ = platform::File::create(path_, 0666);
        if (!file_.isOpen()) return file_.error();
        created_ = true;
        listed_.note(path_);
        return {};
    }
    bool created() const { return created_; }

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
    // disk; the error's text on failure.
    std::string moveTo(const std::string& target) {
        if (std::string error = platform::renameDurably(path_, target); !error.empty()) return error;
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

// Size of a regular file at the path, or -1 when there is none.
std::int64_t regularFileSize(const std::string& path) {
    auto info = platform::fileInfo(path);
    return info && info->regular ? info->size : -1;
}

} // namespace

void handleSave(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    SaveReply reply(w, r);
    const std::string id = r.query("id");
    if (id.empty()) {
        reply.error(400, "id required");
        return;
    }
    if (std::string fault = trackIdFault(id); !fault.empty()) {
        reply.error(400, fault);
        return;
    }
    std::string title = r.query("title");
    if (title.empty()) title = "track-" + id;

    store::libEntry entry;
    entry.ID = id;
    entry.Title = title;
    entry.Genre = r.query("genre");
    entry.Length = r.query("length");
    entry.File = platform::joinPath(bridge.musicDir(), safeFileName(title) + "-" + id + ".mp3");

    // A second save of the same file waits here, then finds the first one's file and answers from it;
    // a streamed one whose page goes away meanwhile stops waiting and leaves.
    SavePathLock hold(bridge.saveLocks, entry.File, [&] { return reply.wanted(); });
    if (!hold.held()) return;

    if (std::int64_t size = regularFileSize(entry.File); size > minTrackBytes) {
        entry.Size = size;
        entry.SavedAt = bridge.timeStamp();
        if (std::string error = bridge.library.libAdd(entry); !error.empty()) {
            reply.error(500, error);
            return;
        }
        reply.finish(200, text::Json{{"cached", true}, {"ok", true}, {"path", entry.File}});
        return;
    }

    http::ClientRequest request;
    request.url = downloadURL(bridge.remote, id);
    request.headers = {{"User-Agent", userAgent}};

    PartFile part(entry.File + ".part", bridge.partialFiles);
    TaggedBody body(part, id3Tag({entry.Title, entry.Genre, id}));
    std::string createError;
    bool copyFailed = false;
    bool givenUp = false;
    std::optional<std::int64_t> total;
    http::ReplySink sink;
    // The partial file is made only once the service has answered 200; the body streams into it.
    sink.onHead = [&](int status, const http::Headers& headers) {
        if (status != 200) return false;
        createError = part.create();
        if (!createError.empty()) return false;
        // A length beyond any file is no length: the progress then counts bytes.
        if (auto declared = http::declaredLength(headers);
            declared && *declared <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            total = static_cast<std::int64_t>(*declared);
        reply.progress(0, total);
        return true;
    };
    sink.onData = [&](std::string_view data) {
        if (!body.write(data)) {
            copyFailed = true;
            return false;
        }
        reply.progress(body.received(), total);
        return true;
    };
    if (reply.streamed()) {
        sink.keepGoing = [&] {
            if (!reply.wanted()) givenUp = true;
            return !givenUp;
        };
    }
    const http::ClientResult sent = bridge.remote.client().send(request, sink);
    // Nobody waits for the file any more: the partial file goes, and nothing is recorded.
    if (givenUp) return;
    if (sent.status == 0) {
        reply.error(502, sent.error.empty() ? "no reply" : sent.error);
        return;
    }
    if (sent.status != 200) {
        reply.error(502, "origin returned " + std::to_string(sent.status));
        return;
    }
    if (!createError.empty()) {
        reply.error(500, createError);
        return;
    }
    // A body cut short by the network or the time-out is a failed copy too. The minimum counts the
    // service's bytes: our tag does not make a track of a short reply.
    if (!copyFailed && part.created() && !body.flush()) copyFailed = true;
    // A file that cannot be written (a full disk, a folder turned read-only) is told in the system's
    // words; a reply cut short is a failed download.
    if (copyFailed) {
        reply.error(500, part.error());
        return;
    }
    if (!sent.ok() || !part.created() || body.received() < minTrackBytes) {
        reply.error(500, "download failed");
        return;
    }
    if (!part.finish()) {
        reply.error(500, part.error());
        return;
    }
    if (std::string error = part.moveTo(entry.File); !error.empty()) {
        reply.error(500, error);
        return;
    }

    entry.Size = part.written();
    entry.SavedAt = bridge.timeStamp();
    if (std::string error = bridge.library.libAdd(entry); !error.empty()) {
        reply.error(500, error);
        return;
    }
    appdata::logf("saved track {} -> {} ({} bytes)", id, entry.File, entry.Size);
    reply.finish(200, text::Json{{"ok", true}, {"path", entry.File}, {"size", entry.Size}});
}

} // namespace vt::bridge
