// The desktop routes: the system's folder chooser for the save folder, and the file manager showing one
// saved track's file. Both go through the window (bridge/desktop.hpp), which shows them on its own thread.
#include "bridge/bridge.hpp"
#include "bridge/route_table.hpp"
#include "http/json_reply.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace vt::bridge {

namespace {

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A path the page may be given and the settings may keep: absolute, plain text (valid UTF-8, which the
// settings file holds exactly, and no control character), never relative to wherever the program runs.
bool isKeepablePath(const std::string& path) {
    return platform::isAbsolutePath(path) && !hasControlCharacter(path) &&
           text::replaceInvalidUTF8(path, text::Utf8Replacement::EachByte) == path;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// A folder's path without the separators after it, so "/a/b/" and "/a/b" compare equal; a root ("/",
// "C:\") keeps its own.
std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && isSeparator(path.back()) && path[path.size() - 2] != ':')
        path.pop_back();
    return path;
}

bool sameFolder(const std::string& a, const std::string& b) {
    return platform::pathComparisonKey(withoutTrailingSeparators(a)) ==
           platform::pathComparisonKey(withoutTrailingSeparators(b));
}

} // namespace

void handleChoose(Bridge& bridge, http::ResponseWriter& w, http::Request&) {
    const std::shared_ptr<Desktop> desktop = bridge.desktop.current();
    if (!desktop) {
        http::writeJSONError(w, 501, "no folder chooser can be shown: Veltrino runs without its window");
        return;
    }
    // It opens where saves go now; the field's own text may be a half-typed path.
    const FolderChoice choice = desktop->chooseFolder(bridge.musicDir());
    switch (choice.outcome) {
    case FolderChoice::Outcome::chosen: {
        const auto info = platform::fileInfo(choice.folder);
        if (!isKeepablePath(choice.folder) || !info || !info->folder) {
            http::writeJSONError(w, 422, "the chooser gave no folder that can be saved to");
            return;
        }
        http::writeJSON(w, 200, text::Json{{"dir", choice.folder}, {"ok", true}});
        return;
    }
    case FolderChoice::Outcome::cancelled:
        http::writeJSON(w, 200, text::Json{{"ok", false}});
        return;
    case FolderChoice::Outcome::busy:
        http::writeJSON(w, 409, text::Json{{"busy", true}, {"error", "a folder chooser is open already"}});
        return;
    case FolderChoice::Outcome::failed:
        break;
    }
    http::writeJSONError(w, 500,
                         choice.error.empty() ? "the folder chooser could not be shown" : choice.error);
}

void handleShow(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    // The file is the one the library index records for the id; the page never names a path.
    auto [entry, found] = bridge.library.libFind(r.query("id"));
    if (!found) {
        http::writeJSONError(w, 404, "no saved track has that id");
        return;
    }
    const std::string dir = bridge.musicDir();
    const std::string& file = entry.File;
    const auto info = platform::linkInfo(file);
    if (!info) {
        http::writeJSONError(w, 404, "missing on disk");
        return;
    }
    // A link planted in the save folder could point the file manager anywhere; an entry from an older
    // save folder, or an index edited by hand, names a file outside the folder saves go to.
    if (!info->regular) {
        http::writeJSONError(w, 409, "the saved track is not a regular file");
        return;
    }
    if (!sameFolder(platform::parentFolder(file), dir)) {
        http::writeJSONError(w, 409, "the saved track is not in the save folder");
        return;
    }
    // As Open folder: only an existing folder named from the root reaches the file manager.
    if (std::string fault = platform::folderOpenFault(dir); !fault.empty()) {
        http::writeJSONError(w, 500, fault);
        return;
    }
    if (!isKeepablePath(file)) {
        http::writeJSONError(w, 409, "the saved track's name cannot be handed to the file manager");
        return;
    }
    if (const std::shared_ptr<Desktop> desktop = bridge.desktop.current()) {
        if (std::string error = desktop->showInFolder(file, dir); !error.empty()) {
            http::writeJSONError(w, 500, error);
            return;
        }
    } else {
        // No window: the file manager is started as Open folder starts it, not waited for.
        (void)platform::showFileInFolder(file, dir);
    }
    http::writeJSON(w, 200, text::Json{{"dir", dir}, {"file", file}, {"ok", true}});
}

} // namespace vt::bridge
