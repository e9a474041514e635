#include "store/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::store {

namespace {

// Closes the descriptor on every path.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now, so the caller sees the close's own error.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

// "op PATH: reason", the reason in the lower-case form ("permission denied").
std::string osError(std::string_view op, std::string_view path, int err) {
    char buf[256];
    std::string reason = strerror_r(err, buf, sizeof buf);
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    std::string text(op);
    text.append(" ").append(path).append(": ").append(reason);
    return text;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    try {
        std::string content;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            content.reserve(static_cast<std::size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            content.append(buf, static_cast<std::size_t>(n));
        }
        return content;
    } catch (const std::bad_alloc&) {
        return std::nullopt; // larger than memory: treated as unreadable
    }
}

std::string writeWholeFile(const std::string& path, std::string_view data, bool sync) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return osError("open", path, errno);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError("write", path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (sync && ::fsync(fd.get()) != 0) return osError("sync", path, errno);
    if (fd.close() != 0) return osError("close", path, errno);
    return {};
}

std::string replaceFile(const std::string& path, std::string_view data) {
    std::string tmp = path + ".tmp";
    std::string error = writeWholeFile(tmp, data, true);
    if (!error.empty()) return error;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return osError("rename " + tmp, path, errno);
    return {};
}

std::optional<std::int64_t> pathSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
}

bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    if (isFolder(path)) return true;
    // Each prefix in turn, parents first; failures are judged only by the end result, so a parent that
    // exists but may not be written to, or a folder made at the same moment by another thread, is fine.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (prefix.back() == '/' || isFolder(prefix)) continue;
        ::mkdir(prefix.c_str(), 0755);
    }
    ::mkdir(path.c_str(), 0755);
    return isFolder(path);
}

} // namespace vt::store
