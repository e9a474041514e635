#include "platform/files.hpp"
#include "platform/folders.hpp"

#include "platform/file_rules_windows.hpp"
#include "platform/win32_text_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <utility>

namespace vt::platform {

namespace {

// The header keeps a descriptor-sized number; Windows documents that handles keep their meaning when
// truncated to 32 bits, so a HANDLE travels in it (INVALID_HANDLE_VALUE is -1, the "closed" value).
HANDLE handleOf(int fd) {
    return LongToHandle(fd);
}

int numberOf(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : HandleToLong(h);
}

// Seconds since 1970 of a FILETIME (100 ns ticks since 1601).
std::time_t unixSeconds(const FILETIME& ft) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr ULONGLONG ticksPerSecond = 10000000ULL;
    constexpr ULONGLONG epochDifference = 11644473600ULL;
    return static_cast<std::time_t>(static_cast<long long>(ticks / ticksPerSecond) -
                                    static_cast<long long>(epochDifference));
}

FileInfo infoOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
    FileInfo info;
    info.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !info.folder && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    info.size =
        info.regular ? static_cast<std::int64_t>((static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow) : 0;
    info.modTime = unixSeconds(written);
    return info;
}

// A path as the system's calls take it. A full path is resolved as Windows resolves it ("/", "." and
// "..", runs of separators), then given in its extended form, so a save folder deeper than MAX_PATH works
// as any other; a relative path is left to the system.
std::wstring systemPath(const std::string& path) {
    std::wstring wide = widen(path);
    if (!isFullPath(wide)) return wide;
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return wide;
    full.resize(length);
    return extendedPath(full);
}

// Every handle may be shared with readers, writers and a rename or removal by another handle, as a file
// descriptor is on Linux; none is inherited by programs we start.
HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFileW(systemPath(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE openHandle(const std::string& path, const OpenRequest& how) {
    return CreateFileW(systemPath(path).c_str(), how.access, how.share, nullptr, how.disposition, how.flags,
                       nullptr);
}

// What an open handle names: its information, and whether it is a link opened as itself.
struct HandleFacts {
    BY_HANDLE_FILE_INFORMATION st{};
    bool link = false;
};

std::optional<HandleFacts> factsOf(HANDLE h) {
    HandleFacts facts;
    if (!GetFileInformationByHandle(h, &facts.st)) return std::nullopt;
    if (facts.st.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
        facts.link = isLinkName(tag.FileAttributes, tag.ReparseTag);
    }
    return facts;
}

// Our own file marked read-only cannot be replaced or removed on Windows: the mark goes first.
void clearReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const DWORD wanted = attributesBeforeReplace(attributes);
    if (wanted != attributes) SetFileAttributesW(path.c_str(), wanted);
}

bool isFolderAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// How long a rename or removal waits for another program to let go of a file, as large build tools wait
// for scanners and indexers: a few tries, each pause longer than the last, two seconds in all.
constexpr std::chrono::milliseconds holdBudget{2000};
constexpr std::chrono::milliseconds firstPause{5}, longestPause{250};

// Runs `attempt` (true on success) again while it fails in a way that can pass and `inTheWay` does not
// say the failure is lasting (a folder in the way, say). Fails with the error's text in
// `describe`'s words, saying so when the tries ran out. The first wait and giving up are also reported.
template <class Attempt, class InTheWay, class Describe>
Result<void> retryWhileHeld(Attempt attempt, InTheWay inTheWay, Describe describe) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto pause = firstPause;
    for (int tries = 1;; ++tries) {
        if (attempt()) return {};
        const DWORD error = GetLastError();
        if (!mayPass(error) || inTheWay()) return Failure{describe(error)};
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (spent + pause > holdBudget) {
            std::string text = describe(error) + "; gave up after " + std::to_string(tries) + " tries in " +
                               std::to_string(spent.count()) + " ms";
            fileNotice(text);
            return Failure{text};
        }
        if (tries == 1) fileNotice(describe(error) + "; trying again while another program may hold it");
        Sleep(static_cast<DWORD>(pause.count()));
        pause = std::min(pause * 2, longestPause);
    }
}

bool isFolder(const std::string& path) {
    auto info = fileInfo(path);
    return info && info->folder;
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

std::string errorText(int err) {
    std::string text = systemMessage(static_cast<unsigned long>(err));
    if (text.empty()) return "error " + std::to_string(static_cast<unsigned long>(err));
    if (std::isupper(static_cast<unsigned char>(text[0])) &&
        !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Every call below that takes a path refuses one holding a NUL: the wide text would end there for the
// system, so the file touched would be another than the one named.

File File::openRead(const std::string& path) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(numberOf(openHandle(path, GENERIC_READ, OPEN_EXISTING)), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

// Permission bits have no meaning here: a new file takes its folder's access rules.
File File::openRegular(const std::string& path) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(numberOf(openHandle(path, regularReadOpen())), path);
    if (f.fd_ < 0) {
        f.fail("open");
        return f;
    }
    auto facts = factsOf(handleOf(f.fd_));
    if (!facts) {
        f.fail("stat");
        return refused(path, f.error());
    }
    const DWORD attributes = facts->st.dwFileAttributes;
    if (facts->link || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return refused(path, "open " + path + ": not a regular file");
    // Another reparse point (a cloud file's placeholder) was opened as itself: its data comes through a
    // plain open of the same name, which a moment ago held no link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        f = File(numberOf(openHandle(path, GENERIC_READ, OPEN_EXISTING)), path);
        if (f.fd_ < 0) f.fail("open");
    }
    return f;
}

File File::create(const std::string& path, int) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(numberOf(openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS)), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

File File::createNew(const std::string& path, int) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(numberOf(openHandle(path, creatingNewOpen())), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

File File::openAppend(const std::string& path, int) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    // Append-only access: every write goes to the end, even beside other writers.
    File f(numberOf(openHandle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS)), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

File::~File() {
    if (fd_ >= 0) CloseHandle(handleOf(fd_));
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), error_(std::move(other.error_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) CloseHandle(handleOf(fd_));
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool File::fail(const char* op) {
    error_ = pathError(op, path_, static_cast<int>(GetLastError()));
    return false;
}

namespace {
// One call reads or writes at most this much (the calls count in DWORD).
constexpr std::size_t maxChunk = 1u << 30;
} // namespace

std::optional<std::size_t> File::read(char* out, std::size_t size) {
    DWORD n = 0;
    if (!ReadFile(handleOf(fd_), out, static_cast<DWORD>(std::min(size, maxChunk)), &n, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
        fail("read");
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

// TransmitFile is left alone (files.hpp says why): the reply's own loop reads and writes.
FileSend File::sendTo(SocketHandle, std::uint64_t, std::uint64_t) {
    FileSend result;
    result.unsupported = true;
    return result;
}

// A read with an OVERLAPPED offset on a synchronous handle: the offset is the call's own, so readers on
// other threads do not disturb one another (the handle's position does move, as the header allows no use
// of read() beside readAt()).
std::optional<std::size_t> File::readAt(std::uint64_t offset, char* out, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(handleOf(fd_), out, static_cast<DWORD>(std::min(size, maxChunk)), &n, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        fail("read");
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

bool File::write(std::string_view data) {
    while (!data.empty()) {
        DWORD n = 0;
        if (!WriteFile(handleOf(fd_), data.data(), static_cast<DWORD>(std::min(data.size(), maxChunk)), &n,
                       nullptr))
            return fail("write");
        data.remove_prefix(n);
    }
    return true;
}

bool File::sync() {
    return FlushFileBuffers(handleOf(fd_)) || fail("sync");
}

std::optional<FileInfo> File::info() {
    BY_HANDLE_FILE_INFORMATION st{};
    if (!GetFileInformationByHandle(handleOf(fd_), &st)) {
        fail("stat");
        return std::nullopt;
    }
    return infoOf(st.dwFileAttributes, st.nFileSizeHigh, st.nFileSizeLow, st.ftLastWriteTime);
}

bool File::close() {
    return CloseHandle(handleOf(std::exchange(fd_, -1))) || fail("close");
}

Result<void> renameFile(const std::string& from, const std::string& to) {
    if (holdsNul(from) || holdsNul(to)) return Failure{nulPathError("rename " + from, to)};
    const std::wstring source = systemPath(from), target = systemPath(to);
    clearReadOnly(target);
    return retryWhileHeld(
        [&] {
            return MoveFileExW(source.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        },
        [&] { return isFolderAt(target) || isFolderAt(source); },
        [&](DWORD e) { return pathError("rename " + from, to, static_cast<int>(e)); });
}

// The data was flushed before (File::sync); MOVEFILE_WRITE_THROUGH has the move itself reach the disk
// before the call returns, which is what a folder's sync gives on Linux.
Result<void> renameDurably(const std::string& from, const std::string& to) {
    return renameFile(from, to);
}

// Windows cannot sync a folder; renameDurably's write-through move stands for it.
Result<void> syncFolder(const std::string& path) {
    if (holdsNul(path)) return Failure{nulPathError("sync", path)};
    return {};
}

std::optional<std::vector<std::string>> folderNames(const std::string& path) {
    if (holdsNul(path)) return std::nullopt;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(systemPath(joinPath(path, "*")).c_str(), &found);
    std::vector<std::string> names;
    // A drive's root has no "." or "..": when empty, nothing at all is found in it.
    if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && isFolder(path))
        return names;
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    do {
        std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

Result<void> removeFile(const std::string& path) {
    if (holdsNul(path)) return Failure{nulPathError("remove", path)};
    const std::wstring target = systemPath(path);
    clearReadOnly(target);
    return retryWhileHeld([&] { return DeleteFileW(target.c_str()); }, [&] { return isFolderAt(target); },
                          [&](DWORD e) { return pathError("remove", path, static_cast<int>(e)); });
}

// What the path names, links followed: a symbolic link or junction describes its target (a dangling one
// describes nothing), as stat does on Linux.
std::optional<FileInfo> fileInfo(const std::string& path) {
    if (path.empty() || holdsNul(path)) return std::nullopt;
    const OpenRequest how = describingOpen();
    const HANDLE h = CreateFileW(systemPath(path).c_str(), how.access, how.share, nullptr, how.disposition,
                                 how.flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION st{};
    const bool described = GetFileInformationByHandle(h, &st);
    CloseHandle(h);
    if (!described) return std::nullopt;
    return infoOf(st.dwFileAttributes, st.nFileSizeHigh, st.nFileSizeLow, st.ftLastWriteTime);
}

// The name itself, a link opened as what it is.
std::optional<FileInfo> linkInfo(const std::string& path) {
    if (path.empty() || holdsNul(path)) return std::nullopt;
    const HANDLE h = openHandle(path, ownNameOpen());
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto facts = factsOf(h);
    CloseHandle(h);
    if (!facts) return std::nullopt;
    FileInfo info = infoOf(facts->st.dwFileAttributes, facts->st.nFileSizeHigh, facts->st.nFileSizeLow,
                           facts->st.ftLastWriteTime);
    if (facts->link) {
        info = FileInfo{};
        info.link = true;
    }
    return info;
}

bool makeFolders(const std::string& path) {
    if (path.empty() || holdsNul(path)) return false;
    if (isFolder(path)) return true;
    // Each prefix in turn, parents first ("C:" and a share's "\\server\share" are never made); failures
    // are judged only by the end result, as a folder made at the same moment by another thread is fine.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (!isSeparator(path[i]) || isSeparator(path[i - 1])) continue;
        std::string prefix = path.substr(0, i);
        if (prefix.back() == ':' || isFolder(prefix)) continue;
        CreateDirectoryW(systemPath(prefix).c_str(), nullptr);
    }
    CreateDirectoryW(systemPath(path).c_str(), nullptr);
    return isFolder(path);
}

} // namespace vt::platform
