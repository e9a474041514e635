// Where the WebView2 runtime is found: the loader library beside the program (an application may ship
// it), else the installed runtime, machine-wide then per user, through the registry key its installer
// writes, in its version folder under the documented install place.
#include "shell/webview2_runtime_windows.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/win32_text_windows.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <string>

namespace vt::webview2 {

namespace {

// The runtime's client key in EdgeUpdate; on 64-bit Windows the machine-wide one sits in the 32-bit view.
constexpr const wchar_t* clientKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Inside a version folder, for this program's architecture.
constexpr const wchar_t* runtimeLibrary = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// "The specified module could not be found" for the calling thread's last error.
std::string lastErrorText() {
    DWORD code = GetLastError();
    std::string text = platform::systemMessage(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

// The runtime's version ("pv") under one root; none when it is not installed there ("0.0.0.0" is what an
// uninstall leaves behind).
std::optional<std::wstring> installedVersion(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, clientKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t value[128];
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(key, nullptr, L"pv", RRF_RT_REG_SZ, nullptr, value, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    std::wstring version = value;
    if (version.empty() || version == L"0.0.0.0") return std::nullopt;
    return version;
}

// The runtime library of the installed runtime, machine-wide first; empty when none is installed.
std::wstring installedRuntimeLibrary() {
    struct Install {
        HKEY root;
        KNOWNFOLDERID base;
    };
    for (const Install& install : {Install{HKEY_LOCAL_MACHINE, FOLDERID_ProgramFilesX86},
                                   Install{HKEY_CURRENT_USER, FOLDERID_LocalAppData}}) {
        std::optional<std::wstring> version = installedVersion(install.root);
        if (!version) continue;
        std::wstring base = knownFolder(install.base);
        if (base.empty()) continue;
        return base + L"\\Microsoft\\EdgeWebView\\Application\\" + *version + L"\\" + runtimeLibrary;
    }
    return {};
}

// The entry point `name` of the library at `path`, loaded for the life of the process (the environment
// runs from it); null with `error` set when either is missing.
template <typename Entry> Entry entryPoint(const std::wstring& path, const char* name, std::string& error) {
    HMODULE library = LoadLibraryW(path.c_str());
    if (!library) {
        error = platform::narrow(path) + ": " + lastErrorText();
        return nullptr;
    }
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (!entry) error = platform::narrow(path) + " lacks " + name;
    return entry;
}

} // namespace

EnvironmentStart startEnvironment(const std::wstring& userDataFolder,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    EnvironmentStart start;
    std::wstring loaderPath = platform::widen(
        platform::joinPath(platform::parentFolder(platform::programPath()), "WebView2Loader.dll"));
    if (GetFileAttributesW(loaderPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        auto create =
            entryPoint<CreateEnvironmentWithOptionsFn>(loaderPath, createEnvironmentExport, start.error);
        if (create) start.result = create(nullptr, userDataFolder.c_str(), nullptr, handler);
        return start;
    }
    std::wstring runtimePath = installedRuntimeLibrary();
    if (runtimePath.empty()) {
        start.error = "the WebView2 runtime is not installed (no WebView2Loader.dll beside the program, "
                      "no runtime registered for the machine or the user)";
        return start;
    }
    auto create =
        entryPoint<CreateEnvironmentInternalFn>(runtimePath, createEnvironmentInternalExport, start.error);
    if (create) start.result = create(true, runtimeInstalled, userDataFolder.c_str(), nullptr, handler);
    return start;
}

} // namespace vt::webview2
