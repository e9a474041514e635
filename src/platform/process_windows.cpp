#include "platform/process.hpp"

#include "platform/file_rules_windows.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/win32_text_windows.hpp"

#include <windows.h>

namespace vt::platform {

namespace {

enum class Quote { whenNeeded, always };

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a space, tab
// or quote (or is empty), or always when asked, each quote escaped, and the backslashes before a quote
// (or before the closing quote) doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg, Quote quote = Quote::whenNeeded) {
    if (quote == Quote::whenNeeded && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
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

// The program's file through PATH's absolute folders only. CreateProcessW's own search would look in our
// folder and the current folder first, so a file dropped there could stand in for the one we mean; an
// empty or relative PATH entry is the current folder by another name.
std::wstring findOnSearchPath(std::wstring name) {
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    if (name.find(L'.') == std::wstring::npos) name += L".exe";
    const std::wstring path = environmentVariable(L"PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!isFullPath(folder)) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        const std::wstring candidate = folder + name;
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return candidate;
    }
    return {};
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

namespace {

// Starts the program found for `name` with this whole command line.
bool startDetached(const std::wstring& name, std::wstring line) {
    const std::wstring program = findOnSearchPath(name);
    if (program.empty()) return false;
    // No handle is inherited (bInheritHandles FALSE): the child gets the console's standard handles, or
    // none, and never our sockets or files. Standard input is not ours to give without inheritance.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
        return false;
    // Not waited for: the handles go, the child lives on.
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return true;
}

} // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    // An argument is handed on whole or not at all: the wide text would end at a NUL.
    for (const std::string& arg : argv)
        if (holdsNul(arg)) return false;
    return startDetached(widen(argv[0]), commandLineOf(argv));
}

// Explorer reads its command line as options split at "," and "=" outside quotes, so a folder named
// "Live, 2024" would open "Live": the folder is always quoted.
// A full path starts with its drive letter or "\\", never the "/" of an option.
bool openFolder(const std::string& path) {
    if (!folderOpenFault(path).empty()) return false;
    std::wstring line = L"explorer ";
    appendQuoted(line, widen(path), Quote::always);
    return startDetached(L"explorer", std::move(line));
}

// Explorer takes the file as the value of its /select option, quoted so that "," or "=" in a name do not
// end it.
bool showFileInFolder(const std::string& file, const std::string& folder) {
    if (!folderOpenFault(folder).empty() || !isAbsolutePath(file)) return false;
    std::wstring line = L"explorer /select,";
    appendQuoted(line, widen(file), Quote::always);
    return startDetached(L"explorer", std::move(line));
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
