#include "platform/process.hpp"

#include "platform/win32_text_windows.hpp"

#include <windows.h>

namespace vt::platform {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a space, tab
// or quote (or is empty), each quote escaped, and the backslashes before a quote (or before the closing
// quote) doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring commandLineOf(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& a : argv) {
        if (!line.empty()) line += L' ';
        appendQuoted(line, widen(a));
    }
    return line;
}

} // namespace

std::string programPath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return "";
        if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768) return "";
        buf.resize(buf.size() * 2);
    }
}

std::string programFileName() {
    std::string path = programPath();
    if (path.empty()) return "veltrino.exe";
    auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::wstring line = commandLineOf(argv);
    // No handle is inherited (bInheritHandles FALSE): the child gets the console's standard handles, or
    // none, and never our sockets or files. Standard input is not ours to give without inheritance.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // The program is found by CreateProcessW's own search (the program's folder, the system folders, PATH).
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return false;
    // Not waited for: the handles go, the child lives on.
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return true;
}

bool openFolder(const std::string& path) {
    return spawnDetached({"explorer", path});
}

Module Module::load(const std::string& path) {
    Module m;
    m.handle_ = reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str()));
    if (!m.handle_) {
        const std::string why = systemMessage(GetLastError());
        m.error_ = "cannot load " + path + (why.empty() ? "" : ": " + why);
    }
    return m;
}

void* Module::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// Windows has neither signal: a write to a closed peer or past a limit fails with an error already.
void ignoreBrokenPipe() {}

void ignoreFileSizeLimit() {}

void blockForever() {
    for (;;)
        Sleep(INFINITE);
}

} // namespace vt::platform
