#include "shell/data_dir.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <mutex>

namespace vt::shell {

std::string dataDir() {
    std::string base = platform::configDir();
    if (base.empty()) base = platform::homeDir();
    std::string dir = platform::joinPath(base, "Veltrino");
    // The temporary folder stands in only when the data folder cannot be made at all. Once it has been
    // made, a later failure of its disk (a folder deleted is made again) must fail the write: a write that
    // fell back to the temporary folder would be acknowledged and then lost.
    static std::mutex lock;
    static std::string made;
    std::lock_guard hold(lock);
    if (platform::makeFolders(dir)) {
        made = dir;
        return dir;
    }
    return dir == made ? dir : platform::tempDir();
}

std::string libPath() {
    return platform::joinPath(dataDir(), "library.json");
}

std::string settingsPath() {
    return platform::joinPath(dataDir(), "settings.json");
}

} // namespace vt::shell
