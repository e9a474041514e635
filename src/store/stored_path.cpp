#include "store/stored_path.hpp"

#include "platform/files.hpp"
#include "text/utf8.hpp"

#include <string_view>

namespace vt::store {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isSeparator(char c) {
    // Both spellings: the store writes paths the platform gave, whose separator it does not know.
    return c == '/' || c == '\\';
}

// The one name in `folder` that the index's encoder writes as `written`.
std::optional<std::string> matchName(const std::string& folder, std::string_view written) {
    auto names = platform::folderNames(folder.empty() ? "." : folder);
    if (!names) return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& name : *names) {
        if (text::replaceInvalidUTF8(name, text::Utf8Replacement::EachBrokenPart) != written) continue;
        if (found) return std::nullopt; // two names read the same: neither is taken
        found = name;
    }
    return found;
}

} // namespace

std::optional<std::string> findStoredPath(const std::string& stored) {
    if (platform::fileInfo(stored)) return stored;
    if (stored.find(replacement) == std::string::npos) return std::nullopt;
    // Component by component, keeping every separator as written; only a component that is not there
    // as stored is looked for among its folder's names.
    std::string path;
    std::size_t i = 0;
    while (i < stored.size()) {
        std::size_t end = i;
        while (end < stored.size() && !isSeparator(stored[end]))
            ++end;
        std::string_view part(stored.data() + i, end - i);
        if (part.find(replacement) != std::string_view::npos &&
            !platform::fileInfo(path + std::string(part))) {
            auto name = matchName(path, part);
            if (!name) return std::nullopt;
            path += *name;
        } else {
            path += part;
        }
        if (end < stored.size()) path += stored[end];
        i = end + 1;
    }
    if (!platform::fileInfo(path)) return std::nullopt;
    return path;
}

} // namespace vt::store
