#include "store/music_dir.hpp"

#include "platform/folders.hpp"
#include "shell/data_dir.hpp"
#include "store/file_io.hpp"
#include "store/settings.hpp"

namespace vt::store {

std::string musicDir() {
    // The settings lock is held only inside settingsGet; the folders are made without it.
    std::string chosen = settingsGet().SaveDir;
    if (!chosen.empty() && makeFolders(chosen)) return chosen;
    std::string home = platform::homeDir();
    if (!home.empty()) {
        std::string fallback = platform::joinPath(platform::joinPath(home, "Music"), "Veltrino");
        if (makeFolders(fallback)) return fallback;
    }
    return shell::dataDir();
}

} // namespace vt::store
