#include "shell/data_dir.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vt::shell {

std::string dataDir() {
    std::string base = platform::configDir();
    if (base.empty()) base = platform::homeDir();
    std::string dir = platform::joinPath(base, "Veltrino");
    if (!platform::makeFolders(dir)) return platform::tempDir();
    return dir;
}

std::string libPath() {
    return platform::joinPath(dataDir(), "library.json");
}

std::string settingsPath() {
    return platform::joinPath(dataDir(), "settings.json");
}

} // namespace vt::shell
