#include "store/music_dir.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vt::store {

std::string musicDir(const std::string& chosen, const std::string& defaultFolder,
                     const std::string& dataFolder) {
    if (!chosen.empty() && platform::makeFolders(chosen)) return chosen;
    if (!defaultFolder.empty() && platform::makeFolders(defaultFolder)) return defaultFolder;
    return dataFolder;
}

namespace {

// A folder, or a path that may become one: what is there of it, its nearest part on disk, is a folder, or
// none of it is there (a drive letter, a share or a mount away). A path through a file never is one.
bool mayBeFolder(const std::string& path) {
    for (std::string at = path;;) {
        if (const auto info = platform::fileInfo(at)) return info->folder;
        const std::string up = platform::parentFolder(at);
        if (up == at || up == ".") return true;
        at = up;
    }
}

} // namespace

std::string musicDirAsFound(const std::string& chosen, const std::string& defaultFolder,
                            const std::string& dataFolder) {
    if (!chosen.empty() && mayBeFolder(chosen)) return chosen;
    if (!defaultFolder.empty() && mayBeFolder(defaultFolder)) return defaultFolder;
    return dataFolder;
}

} // namespace vt::store
