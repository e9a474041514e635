// /native/save: downloads a catalogue track into the save folder, records it in the library index and
// answers with the file's path. A file already on disk is not fetched again.
#include "bridge/file_name.hpp"
#include "bridge/json_reply.hpp"
#include "bridge/save_locks.hpp"
#include "bridge/server.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "platform/errors.hpp"
#include "platform/folders.hpp"
#include "service/product.hpp"
#include "service/service.hpp"
#include "shell/log.hpp"
#include "store/library.hpp"
#include "store/music_dir.hpp"
#include "store/time_stamp.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::bridge {

namespace {

// A file of this size or smaller is not a track: a cached one is fetched again, a download is refused.
constexpr std::int64_t minTrackBytes = 1024;

// The partial download: created when the service's reply begins, removed again on every path unless it
// was renamed into place.
class PartFile {
  public:
    explicit PartFile(std::string path) : path_(std::move(path)) {}
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !kept_) ::unlink(path_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates or truncates the file for reading and writing; the error's text on failure.
    std::string create() {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return platform::pathError("open", path_, errno);
        created_ = true;
        return {};
    }
    bool created() const { return created_; }

    bool write(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
            written_ += n;
        }
        return true;
    }
    std::int64_t written() const { return written_; }

    // Closes the file. No fsync: the rename that follows is atomic against a killed process, and a
    // track can always be fetched again, so a save costs no more than the download itself.
    bool finish() {
        bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

    // Renames the finished file to `target`, replacing what is there; the error's text on failure.
    std::string moveTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return platform::pathError("rename " + path_, target, errno);
        kept_ = true;
        return {};
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
    std::int64_t written_ = 0;
};

bool badIdChar(char c) {
    return c == '/' || c == '\\' || c == '\0';
}

// The download address: the id as one path segment, never a "." or ".." that would leave /dl/.
std::string downloadURL(const std::string& id) {
    std::string segment = http::escapePathSegment(id);
    if (segment == ".") segment = "%2E";
    if (segment == "..") segment = "%2E%2E";
    return service::baseURL() + service::downloadPath + segment + service::downloadQuery;
}

// Size of a regular file at the path, or -1 when there is none.
std::int64_t regularFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

} // namespace

void server::handleSave(http::ResponseWriter& w, http::Request& r) const {
    const std::string id = r.query("id");
    if (id.empty()) {
        writeJSONError(w, 400, "id required");
        return;
    }
    // The id goes into the file name as it is, so it must not reach into another folder.
    for (char c : id) {
        if (badIdChar(c)) {
            writeJSONError(w, 400, "id must not contain a slash, a backslash or a NUL byte");
            return;
        }
    }
    std::string title = r.query("title");
    if (title.empty()) title = "track-" + id;

    store::libEntry entry;
    entry.ID = id;
    entry.Title = title;
    entry.Genre = r.query("genre");
    entry.Length = r.query("length");
    entry.File = platform::joinPath(store::musicDir(), safeFileName(title) + "-" + id + ".mp3");

    // A second save of the same file waits here, then finds the first one's file and answers from it.
    SavePathLock hold(entry.File);

    if (std::int64_t size = regularFileSize(entry.File); size > minTrackBytes) {
        entry.Size = size;
        entry.SavedAt = store::nowStamp();
        store::libAdd(entry);
        writeJSON(w, 200, http::Json{{"cached", true}, {"ok", true}, {"path", entry.File}});
        return;
    }

    http::ClientRequest request;
    request.url = downloadURL(id);
    request.headers = {{"User-Agent", userAgent}};

    PartFile part(entry.File + ".part");
    std::string createError;
    bool copyFailed = false;
    http::ReplySink sink;
    // The partial file is made only once the service has answered 200; the body streams into it.
    sink.onHead = [&](int status, const http::Headers&) {
        if (status != 200) return false;
        createError = part.create();
        return createError.empty();
    };
    sink.onData = [&](std::string_view data) {
        if (part.write(data)) return true;
        copyFailed = true;
        return false;
    };
    const http::ClientResult sent = http::sharedClient().send(request, sink);

    if (sent.status == 0) {
        writeJSONError(w, 502, sent.error.empty() ? "no reply" : sent.error);
        return;
    }
    if (sent.status != 200) {
        writeJSONError(w, 502, "origin returned " + std::to_string(sent.status));
        return;
    }
    if (!createError.empty()) {
        writeJSONError(w, 500, createError);
        return;
    }
    // A body cut short by the network or the time-out is a failed copy too.
    const bool closed = part.created() && part.finish();
    if (copyFailed || !sent.ok() || !closed || part.written() < minTrackBytes) {
        writeJSONError(w, 500, "download failed");
        return;
    }
    if (std::string error = part.moveTo(entry.File); !error.empty()) {
        writeJSONError(w, 500, error);
        return;
    }

    entry.Size = part.written();
    entry.SavedAt = store::nowStamp();
    store::libAdd(entry);
    shell::logf("saved track {} -> {} ({} bytes)", id, entry.File, entry.Size);
    writeJSON(w, 200, http::Json{{"ok", true}, {"path", entry.File}, {"size", entry.Size}});
}

} // namespace vt::bridge
