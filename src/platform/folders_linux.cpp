#include "platform/folders.hpp"

namespace vt::platform {

std::string configDir(const EnvironmentReader& env) {
    std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = env("HOME");
    if (home.empty()) return "";
    return home + "/.config";
}

std::string homeDir(const EnvironmentReader& env) {
    return env("HOME");
}

std::string musicFolder(const EnvironmentReader& env) {
    std::string home = env("HOME");
    return home.empty() ? "" : joinPath(home, "Music");
}

std::string tempDir() {
    std::string dir = environmentValue("TMPDIR");
    return dir.empty() ? "/tmp" : dir;
}

std::string joinPath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

std::string parentFolder(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isAbsolutePath(const std::string& path) {
    return path.starts_with('/');
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string pathComparisonKey(const std::string& path) {
    return path;
}

} // namespace vt::platform
