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
// and the same list as the shell's own parser reads the command line; then "watched: inherited" or
// "watched: not inherited" when a handle is watched.
#include "support/argument_record.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Text = std::wstring;

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

Text variable(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
}

bool exists(const Text& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool writeWhole(const Text& path, const std::string& content) {
    const Text tmp = path + L".tmp";
    FILE* f = _wfopen(tmp.c_str(), L"wb");
    if (!f) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The handle names the watched file when both give the same volume and file index.
bool namesWatchedFile(const Text& number, const Text& file) {
    const HANDLE inherited =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(number.c_str(), nullptr, 10)));
    BY_HANDLE_FILE_INFORMATION viaHandle{}, viaName{};
    if (!GetFileInformationByHandle(inherited, &viaHandle)) return false;
    const HANDLE opened = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(opened, &viaName) &&
                      viaHandle.dwVolumeSerialNumber == viaName.dwVolumeSerialNumber &&
                      viaHandle.nFileIndexHigh == viaName.nFileIndexHigh &&
                      viaHandle.nFileIndexLow == viaName.nFileIndexLow;
    CloseHandle(opened);
    return same;
}
#else
using Text = std::string;

std::string utf8(const std::string& s) {
    return s;
}

Text variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool exists(const Text& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool writeWhole(const Text& path, const std::string& content) {
    const Text tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool namesWatchedFile(const Text& number, const Text& file) {
    struct stat viaDescriptor {
    }, viaName{};
    return fstat(std::atoi(number.c_str()), &viaDescriptor) == 0 && stat(file.c_str(), &viaName) == 0 &&
           viaDescriptor.st_dev == viaName.st_dev && viaDescriptor.st_ino == viaName.st_ino;
}
#endif

std::string listed(const std::vector<Text>& args) {
    std::vector<std::string> texts;
    for (const auto& arg : args)
        texts.push_back(utf8(arg));
    return vt::test::recordedList(texts);
}

#ifdef _WIN32
#define VT_TEXT(s) L##s
#else
#define VT_TEXT(s) s
#endif

int record(const std::vector<Text>& args) {
    const Text to = variable(VT_TEXT("VT_RECORD_TO"));
    if (to.empty()) return 2;
    std::string content = "args:" + listed(args) + "\n";
#ifdef _WIN32
    int count = 0;
    if (wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &count)) {
        content += "shell:" + listed(std::vector<Text>(shell + (count > 0 ? 1 : 0), shell + count)) + "\n";
        LocalFree(shell);
    }
#endif
    const Text handle = variable(VT_TEXT("VT_RECORD_WATCH_HANDLE"));
    if (!handle.empty())
        content += std::string("watched: ") +
                   (namesWatchedFile(handle, variable(VT_TEXT("VT_RECORD_WATCH_FILE"))) ? "inherited"
                                                                                        : "not inherited") +
                   "\n";
    if (!writeWhole(to, content)) return 1;

    const Text hold = variable(VT_TEXT("VT_RECORD_HOLD"));
    if (hold.empty()) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(hold) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return writeWhole(to + VT_TEXT(".done"), "") ? 0 : 1;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    return record(std::vector<Text>(argv + 1, argv + argc));
}
