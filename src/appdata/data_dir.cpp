/*
 * Chooses the data folder and makes it before returning its path; the bases are parameters, so the
 * choice also works over folders other than the user's.
 */
#include "appdata/data_dir.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vt::appdata {

std::string findDataFolder(const std::string& configBase, const std::string& homeBase) {
    std::string dir = platform::joinPath(configBase.empty() ? homeBase : configBase, "Veltrino");
    return platform::makeFolders(dir) ? dir : platform::tempDir();
}

std::string dataDir() {
    return findDataFolder(platform::configDir(), platform::homeDir());
}

} // namespace vt::appdata
