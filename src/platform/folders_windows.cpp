#include "platform/folders.hpp"

#include "platform/file_rules_windows.hpp"
#include "platform/win32_text_windows.hpp"

#include <windows.h>

namespace vt::platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

std::string configDir(const EnvironmentReader& env) {
    return env("APPDATA");
}

std::string homeDir(const EnvironmentReader& env) {
    return env("USERPROFILE");
}

std::string musicFolder(const EnvironmentReader& env) {
    std::string home = homeDir(env);
    return home.empty() ? "" : joinPath(home, "Music");
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return "";
    std::string dir = narrow(std::wstring_view(buf, n));
    // "C:\Temp\" becomes "C:\Temp"; a drive's root keeps its backslash.
    if (dir.size() > 3 && isSeparator(dir.back())) dir.pop_back();
    return dir;
}

std::string joinPath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (isSeparator(base.back())) return base + name;
    return base + "\\" + name;
}

std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // The root keeps its separator: "C:\a" gives "C:\", "\a" gives "\".
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

bool isAbsolutePath(const std::string& path) {
    return isFullPath(widen(path));
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Upper case in the invariant locale: one letter for one, the same whatever the user's language (no
// Turkish dotted I), as the file system folds names.
std::string pathComparisonKey(const std::string& path) {
    const std::wstring wide = widen(path);
    if (wide.empty()) return path;
    const int length = static_cast<int>(wide.size());
    std::wstring upper(wide.size(), L'\0');
    const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), length,
                                      upper.data(), length, nullptr, nullptr, 0);
    if (written != length) return path;
    return narrow(upper);
}

} // namespace vt::platform
