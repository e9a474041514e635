#include "store/music_dir.hpp"

#include "platform/files.hpp"

namespace vt::store {

std::string musicDir(const std::string& chosen, const std::string& defaultFolder,
                     const std::string& dataFolder) {
    if (!chosen.empty() && platform::makeFolders(chosen)) return chosen;
    if (!defaultFolder.empty() && platform::makeFolders(defaultFolder)) return defaultFolder;
    return dataFolder;
}

} // namespace vt::store
