#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vt::platform {

namespace {

FileInfo infoOf(const struct stat& st) {
    FileInfo info;
    info.regular = S_ISREG(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.link = S_ISLNK(st.st_mode);
    info.size = info.regular ? static_cast<std::int64_t>(st.st_size) : 0;
    info.modTime = st.st_mtim.tv_sec;
    return info;
}

bool isFolder(const std::string& path) {
    auto info = fileInfo(path);
    return info && info->folder;
}

} // namespace

std::string errorText(int err) {
    char buf[256];
    // The GNU variant may return a static text instead of filling the buffer.
    std::string text = strerror_r(err, buf, sizeof buf);
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Every call below that takes a path refuses one holding a NUL: c_str() would hand the system only the
// part before it, so the file touched would be another than the one named.

File File::openRead(const std::string& path) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

File File::openRegular(const std::string& path) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    // O_NONBLOCK: a FIFO planted under the name must not hold the caller until a writer comes.
    File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK), path);
    if (f.fd_ < 0) {
        f.fail("open");
        return f;
    }
    auto info = f.info();
    if (!info) return refused(path, f.error());
    if (!info->regular) return refused(path, "open " + path + ": not a regular file");
    return f;
}

File File::create(const std::string& path, int permissions) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, permissions), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

File File::createNew(const std::string& path, int permissions) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

File File::openAppend(const std::string& path, int permissions) {
    if (holdsNul(path)) return refused(path, nulPathError("open", path));
    File f(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, permissions), path);
    if (f.fd_ < 0) f.fail("open");
    return f;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), error_(std::move(other.error_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool File::fail(const char* op) {
    error_ = pathError(op, path_, errno);
    return false;
}

std::optional<std::size_t> File::read(char* out, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, out, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        fail("read");
        return std::nullopt;
    }
}

std::optional<std::size_t> File::readAt(std::uint64_t offset, char* out, std::size_t size) {
    for (;;) {
        ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        fail("read");
        return std::nullopt;
    }
}

FileSend File::sendTo(SocketHandle socket, std::uint64_t offset, std::uint64_t length) {
    constexpr std::uint64_t maxCall = 1u << 30; // sendfile moves at most about 2 GiB a call
    const int out = static_cast<int>(socket);
    FileSend result;
    auto at = static_cast<off_t>(offset);
    while (result.sent < length) {
        const ssize_t n = ::sendfile(out, fd_, &at, std::min(length - result.sent, maxCall));
        if (n > 0) {
            result.sent += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) break; // the file ends before the length asked
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Woken alike by room, an error or the socket's shutdown; the next call tells which.
            pollfd writable{out, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        // A file system or socket the call does not serve: the caller's own loop does it all.
        if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && result.sent == 0) {
            result.unsupported = true;
            return result;
        }
        result.failed = true;
        break;
    }
    return result;
}

bool File::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool File::sync() {
    return ::fsync(fd_) == 0 || fail("sync");
}

std::optional<FileInfo> File::info() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        fail("stat");
        return std::nullopt;
    }
    return infoOf(st);
}

bool File::close() {
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 || fail("close");
}

Result<void> renameFile(const std::string& from, const std::string& to) {
    if (holdsNul(from) || holdsNul(to)) return Failure{nulPathError("rename " + from, to)};
    if (::rename(from.c_str(), to.c_str()) != 0) return Failure{pathError("rename " + from, to, errno)};
    return {};
}

Result<void> removeFile(const std::string& path) {
    if (holdsNul(path)) return Failure{nulPathError("remove", path)};
    if (::unlink(path.c_str()) != 0) return Failure{pathError("remove", path, errno)};
    return {};
}

Result<void> syncFolder(const std::string& path) {
    if (holdsNul(path)) return Failure{nulPathError("sync", path)};
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failure{pathError("sync", path, errno)};
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return Failure{pathError("sync", path, err)};
    return {};
}

// A name reaches the disk only with its folder: the rename alone may be lost to a power cut.
Result<void> renameDurably(const std::string& from, const std::string& to) {
    if (Result<void> renamed = renameFile(from, to); !renamed) return renamed;
    return syncFolder(parentFolder(to));
}

std::optional<std::vector<std::string>> folderNames(const std::string& path) {
    if (holdsNul(path)) return std::nullopt;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<FileInfo> fileInfo(const std::string& path) {
    struct stat st {};
    if (path.empty() || holdsNul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return infoOf(st);
}

std::optional<FileInfo> linkInfo(const std::string& path) {
    struct stat st {};
    if (path.empty() || holdsNul(path) || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return infoOf(st);
}

bool makeFolders(const std::string& path) {
    if (path.empty() || holdsNul(path)) return false;
    // A folder is named durably in its parent, and so on up, before the first caller in this process is
    // told it is there: a file saved into it must not lose its folder to a power cut, whether this call
    // made the folder, another thread is making it right now, or a killed run made it and never synced.
    // Later calls for a folder known durable cost one look.
    static std::mutex lock;
    static std::set<std::string> durable;
    std::lock_guard hold(lock);
    if (durable.count(path) && isFolder(path)) return true;
    // Each prefix in turn, parents first; failures are judged only by the end result, so a parent that
    // exists but may not be written to, or a folder made at the same moment by another process, is fine.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (prefix.back() != '/') {
            if (!isFolder(prefix)) (void)::mkdir(prefix.c_str(), 0755);
            (void)syncFolder(parentFolder(prefix));
        }
        if (slash == std::string::npos) break;
    }
    if (!isFolder(path)) return false;
    durable.insert(path);
    return true;
}

} // namespace vt::platform
