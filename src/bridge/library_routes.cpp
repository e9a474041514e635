// The library routes: the list of saved tracks with the save folder, forgetting one (with or without its
// file), playing a saved file from disk, and opening the save folder in the file manager.
#include "bridge/json_reply.hpp"
#include "bridge/server.hpp"
#include "http/serve_content.hpp"
#include "platform/spawn.hpp"
#include "store/library.hpp"
#include "store/music_dir.hpp"

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::bridge {

namespace {

constexpr std::string_view filePrefix = "/native/file/";

// Closes the descriptor on every path.
class OpenFile {
  public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

} // namespace

void server::handleLibrary(http::ResponseWriter& w, http::Request&) const {
    // The listing and the save folder take their locks one after the other, never together.
    std::vector<store::libEntry> entries = store::libList();
    std::string dir = store::musicDir();
    // Streamed straight into the body: no tree of 10,000 entries is built for the reply.
    writeJSONText(w, 200, store::encodeLibraryReply(entries, dir));
}

void server::handleForget(http::ResponseWriter& w, http::Request& r) const {
    // Only exactly "1" deletes the file: "true", "yes" or "01" keep it.
    const bool deleteFile = r.query("delete") == "1";
    const bool removed = store::libRemove(r.query("id"), deleteFile);
    writeJSON(w, 200, http::Json{{"ok", removed}});
}

void server::handleLocalFile(http::ResponseWriter& w, http::Request& r) const {
    // Everything after the prefix is the id, further slashes included.
    std::string id = r.path.starts_with(filePrefix) ? r.path.substr(filePrefix.size()) : std::string();
    auto [entry, found] = store::libFind(id);
    if (!found) {
        http::writeError(w, "404 page not found", 404);
        return;
    }
    OpenFile file(entry.File);
    if (file.fd() < 0) {
        http::writeError(w, "missing on disk", 404);
        return;
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        http::writeError(w, "unreadable", 500);
        return;
    }
    // Every saved file is served as MP3, whatever its name or content; its bytes stream from disk.
    w.header().set("Content-Type", "audio/mpeg");
    http::serveFile(w, r, file.fd(), static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, "audio/mpeg");
}

void server::handleReveal(http::ResponseWriter& w, http::Request&) const {
    std::string dir = store::musicDir();
    // The file manager is started without a shell and not waited for; the reply is the same either way.
    (void)platform::openFolder(dir);
    writeJSON(w, 200, http::Json{{"dir", dir}, {"ok", true}});
}

} // namespace vt::bridge
