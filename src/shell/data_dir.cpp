#include "shell/data_dir.hpp"

#include "platform/folders.hpp"

#include <filesystem>
#include <system_error>

namespace vt::shell {

namespace {
// Creates the folder and its parents; an existing folder counts as success, a file in the way does not.
bool makeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return false;
    return std::filesystem::is_directory(path, ec);
}
} // namespace

std::string dataDir() {
    std::string base = platform::configDir();
    if (base.empty()) base = platform::homeDir();
    std::string dir = platform::joinPath(base, "Veltrino");
    if (!makeFolders(dir)) return platform::tempDir();
    return dir;
}

std::string libPath() {
    return platform::joinPath(dataDir(), "library.json");
}

std::string settingsPath() {
    return platform::joinPath(dataDir(), "settings.json");
}

} // namespace vt::shell
