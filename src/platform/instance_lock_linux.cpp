#include "platform/instance_lock.hpp"

#include "platform/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace vt::platform {

// flock, not fcntl record locks: a record lock belongs to the process and would be dropped by closing
// any other descriptor of the same file, and it does not conflict within one process.
InstanceLock InstanceLock::tryAcquire(const std::string& path) {
    InstanceLock lock;
    if (holdsNul(path)) {
        lock.error_ = nulPathError("open", path);
        return lock;
    }
    // Read-only is enough to lock, so a lock file the user made read-only still works.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        lock.error_ = pathError("open", path, errno);
        return lock;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            lock.outcome_ = Outcome::taken;
        } else {
            lock.error_ = pathError("flock", path, err);
        }
        return lock;
    }
    lock.fd_ = fd;
    lock.outcome_ = Outcome::acquired;
    return lock;
}

// Closing the only descriptor of the open file releases the lock.
void InstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace vt::platform
