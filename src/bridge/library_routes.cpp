// The library routes: the list of saved tracks with the save folder, forgetting one (with or without its
// file), playing a saved file from disk, and opening the save folder in the file manager.
#include "bridge/bridge.hpp"
#include "bridge/route_table.hpp"
#include "http/json_reply.hpp"
#include "http/serve_content.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "store/library.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::bridge {

namespace {

constexpr std::string_view filePrefix = "/native/file/";

} // namespace

void handleLibrary(Bridge& bridge, http::ResponseWriter& w, http::Request&) {
    // The save folder and the listing take their locks one after the other, never together. A listing
    // makes no folder: only a save does.
    std::string dir = bridge.musicDirAsFound();
    store::libListing listing = bridge.library.libList(dir);
    // Streamed straight into the body: no tree of 10,000 entries is built for the reply.
    http::writeJSONText(w, 200, store::encodeLibraryReply(listing.entries, dir, listing.unreachable));
}

void handleForget(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    // Only exactly "1" deletes the file: "true", "yes" or "01" keep it.
    const bool deleteFile = r.query("delete") == "1";
    store::libRemoval removal = bridge.library.libRemove(r.query("id"), deleteFile);
    if (!removal.error.empty()) {
        http::writeJSONError(w, 500, removal.error);
        return;
    }
    http::writeJSON(w, 200, text::Json{{"ok", removal.removed}});
}

void handleLocalFile(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    // Everything after the prefix is the id, further slashes included.
    std::string id = r.path.starts_with(filePrefix) ? r.path.substr(filePrefix.size()) : std::string();
    auto [entry, found] = bridge.library.libFind(id);
    if (!found) {
        http::writeError(w, "404 page not found", 404);
        return;
    }
    // Only the regular file saved under that name: a link planted in its place is not followed.
    platform::File file = platform::File::openRegular(entry.File);
    if (!file.isOpen()) {
        http::writeError(w, "missing on disk", 404);
        return;
    }
    auto info = file.info();
    if (!info) {
        http::writeError(w, "unreadable", 500);
        return;
    }
    // Every saved file is served as MP3, whatever its name or content; its bytes stream from disk.
    w.header().set("Content-Type", "audio/mpeg");
    http::serveFile(w, r, file, static_cast<std::uint64_t>(info->size), info->modTime, "audio/mpeg");
}

void handleReveal(Bridge& bridge, http::ResponseWriter& w, http::Request&) {
    std::string dir = bridge.musicDir();
    // Only an existing folder named from the root reaches the file manager: a relative save folder such as
    // "--help" or "https://..." would read as an option or an address.
    if (std::string fault = platform::folderOpenFault(dir); !fault.empty()) {
        http::writeJSONError(w, 500, fault);
        return;
    }
    // The file manager is started without a shell and not waited for; the reply is the same either way.
    (void)platform::openFolder(dir);
    http::writeJSON(w, 200, text::Json{{"dir", dir}, {"ok", true}});
}

} // namespace vt::bridge
