// Where the WebView2 runtime is found: the loader library beside the program (an application may ship
// it), else the installed runtime, machine-wide then per user, as the loader finds it: the exact version
// folder its updater records under the root, taken only when the runtime library is really there (an
// uninstall or a half-done update leaves the entry behind).
#include "shell/webview2_runtime_windows.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/win32_text_windows.hpp"

#include <optional>
#include <string>

namespace vt::webview2 {

namespace {

// The runtime's state key in EdgeUpdate; on 64-bit Windows the machine-wide one sits in the 32-bit view.
constexpr const wchar_t* clientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Its value naming the version folder of the installed runtime.
constexpr const wchar_t* versionFolderValue = L"EBWebView";
// Inside a version folder, for this program's architecture.
constexpr const wchar_t* runtimeLibrary = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// "The specified module could not be found" for the calling thread's last error.
std::string lastErrorText() {
    DWORD code = GetLastError();
    std::string text = platform::systemMessage(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

// The version folder recorded under one root; none when the runtime was never installed there.
std::optional<std::wstring> recordedVersionFolder(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, clientStateKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring folder(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
    LSTATUS status =
        RegGetValueW(key, nullptr, versionFolderValue, RRF_RT_REG_SZ, nullptr, folder.data(), &size);
    if (status == ERROR_MORE_DATA) {
        folder.resize(size / sizeof(wchar_t) + 1);
        size = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
        status = RegGetValueW(key, nullptr, versionFolderValue, RRF_RT_REG_SZ, nullptr, folder.data(), &size);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    folder.resize(wcsnlen(folder.c_str(), folder.size()));
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.empty()) return std::nullopt;
    return folder;
}

bool isFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The runtime library of the installed runtime, machine-wide first; empty when none is installed.
std::wstring installedRuntimeLibrary() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::optional<std::wstring> folder = recordedVersionFolder(root);
        if (!folder) continue;
        std::wstring library = *folder + L"\\" + runtimeLibrary;
        if (isFile(library)) return library;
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
                      "no installed runtime found for the machine or the user)";
        return start;
    }
    auto create =
        entryPoint<CreateEnvironmentInternalFn>(runtimePath, createEnvironmentInternalExport, start.error);
    if (create) start.result = create(true, runtimeInstalled, userDataFolder.c_str(), nullptr, handler);
    return start;
}

} // namespace vt::webview2
