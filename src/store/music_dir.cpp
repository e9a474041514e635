#include "store/music_dir.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "shell/data_dir.hpp"
#include "store/settings.hpp"

namespace vt::store {

std::string musicDir() {
    // The settings lock is held only inside settingsGet; the folders are made without it.
    std::string chosen = settingsGet().SaveDir;
    if (!chosen.empty() && platform::makeFolders(chosen)) return chosen;
    std::string music = platform::musicFolder();
    if (!music.empty()) {
        std::string fallback = platform::joinPath(music, "Veltrino");
        if (platform::makeFolders(fallback)) return fallback;
    }
    return shell::dataDir();
}

} // namespace vt::store
