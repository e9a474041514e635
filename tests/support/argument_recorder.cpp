// A stand-in for a program that Veltrino starts (the file manager): it writes down what it was given, so
// a test can see the arguments as the started program reads them and whether it inherited a handle.
//
// Driven by the environment, which every started program inherits:
//   VT_RECORD_TO            the file to write (written beside it first, then renamed into place)
//   VT_RECORD_WATCH_FILE    a file the test holds open through an inheritable handle or descriptor...
//   VT_RECORD_WATCH_HANDLE  ...whose number this is; the record says whether that number names the file here
//   VT_RECORD_HOLD          a file whose appearance the program waits for (60 s at most) after writing the
//                           record; it then writes VT_RECORD_TO with ".done" appended and ends
//
// The record: "args:" and the arguments after the program's name (recordedList); on Windows also "shell:"
// and the same list as the shell's own parser reads the command line, and, when this copy is named
// explorer.exe, "explorer:" and the list as Explorer reads it (split at "," and "=" outside quotes); then
// "watched: inherited" or "watched: not inherited" when a handle is watched.
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/argument_record.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win32_text_windows.hpp"

#include <windows.h>

#include <shellapi.h>
#else
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
using vt::platform::narrow;
using vt::platform::widen;

std::string variable(const char* name) {
    return narrow(vt::platform::environmentVariable(widen(name).c_str()));
}

// The handle names the watched file when both give the same volume and file index.
bool namesWatchedFile(const std::string& number, const std::string& file) {
    const HANDLE inherited =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(number.c_str(), nullptr, 10)));
    BY_HANDLE_FILE_INFORMATION viaHandle{}, viaName{};
    if (!GetFileInformationByHandle(inherited, &viaHandle)) return false;
    const HANDLE opened =
        CreateFileW(widen(file).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(opened, &viaName) &&
                      viaHandle.dwVolumeSerialNumber == viaName.dwVolumeSerialNumber &&
                      viaHandle.nFileIndexHigh == viaName.nFileIndexHigh &&
                      viaHandle.nFileIndexLow == viaName.nFileIndexLow;
    CloseHandle(opened);
    return same;
}

// The command line after the program's name, as Explorer reads it: options split at "," and "=" outside
// quotes, each trimmed of the spaces around it, with quotes and the backslashes before them read as the C
// runtime reads them (2n backslashes and a quote: n and a quote that opens or closes; 2n+1: n and a
// literal quote). So an unquoted folder "C:\Live,2024" reads as the two options "C:\Live" and "2024".
std::vector<std::string> explorerOptions(std::wstring_view line) {
    // The program's name: up to the closing quote when it starts with one, else up to white space.
    std::size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        i = line.find(L'"', 1);
        i = i == std::wstring_view::npos ? line.size() : i + 1;
    } else {
        i = std::min(line.find_first_of(L" \t"), line.size());
    }
    std::vector<std::string> options;
    std::wstring option;
    bool quoted = false, any = false;
    std::size_t backslashes = 0;
    auto finish = [&] {
        while (!option.empty() && (option.back() == L' ' || option.back() == L'\t'))
            option.pop_back();
        if (any || !option.empty()) options.push_back(narrow(option));
        option.clear();
        any = false;
    };
    for (; i < line.size(); ++i) {
        const wchar_t c = line[i];
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            option.append(backslashes / 2, L'\\');
            if (backslashes % 2) {
                option += c;
            } else {
                quoted = !quoted;
                any = true;
            }
            backslashes = 0;
            continue;
        }
        option.append(backslashes, L'\\');
        backslashes = 0;
        if (!quoted && (c == L',' || c == L'=')) {
            finish();
        } else if (!quoted && option.empty() && !any && (c == L' ' || c == L'\t')) {
            continue; // spaces before an option
        } else {
            option += c;
        }
    }
    option.append(backslashes, L'\\');
    finish();
    return options;
}

bool namedExplorer() {
    const std::string self = vt::platform::programFileName();
    return CompareStringOrdinal(widen(self).c_str(), -1, L"explorer.exe", -1, TRUE) == CSTR_EQUAL;
}
#else
std::string variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool namesWatchedFile(const std::string& number, const std::string& file) {
    struct stat viaDescriptor {
    }, viaName{};
    return fstat(std::atoi(number.c_str()), &viaDescriptor) == 0 && stat(file.c_str(), &viaName) == 0 &&
           viaDescriptor.st_dev == viaName.st_dev && viaDescriptor.st_ino == viaName.st_ino;
}
#endif

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::u8string(path.begin(), path.end()), ec);
}

int record(const std::vector<std::string>& args) {
    const std::string to = variable("VT_RECORD_TO");
    if (to.empty()) return 2;
    std::string content = "args:" + vt::test::recordedList(args) + "\n";
#ifdef _WIN32
    int count = 0;
    if (wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> parsed;
        for (int i = 1; i < count; ++i)
            parsed.push_back(narrow(shell[i]));
        content += "shell:" + vt::test::recordedList(parsed) + "\n";
        LocalFree(shell);
    }
    if (namedExplorer())
        content += "explorer:" + vt::test::recordedList(explorerOptions(GetCommandLineW())) + "\n";
#endif
    const std::string handle = variable("VT_RECORD_WATCH_HANDLE");
    if (!handle.empty())
        content +=
            std::string("watched: ") +
            (namesWatchedFile(handle, variable("VT_RECORD_WATCH_FILE")) ? "inherited" : "not inherited") +
            "\n";
    if (!vt::platform::replaceFile(to, content)) return 1;

    const std::string hold = variable("VT_RECORD_HOLD");
    if (hold.empty()) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(hold) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return vt::platform::replaceFile(to + ".done", "") ? 0 : 1;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    return record(args);
}
#else
int main(int argc, char** argv) {
    return record(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
