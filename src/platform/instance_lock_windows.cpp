#include "platform/instance_lock.hpp"

#include "platform/files.hpp"
#include "platform/win32_text_windows.hpp"

#include <windows.h>

#include <utility>

namespace vt::platform {

// A handle opened with no sharing: while it is open no other process (nor this one) can open the file,
// and the system closes it when the process ends, however it ends. The handle travels in the header's
// number (handles keep their meaning truncated to 32 bits) and is not inheritable.
InstanceLock InstanceLock::tryAcquire(const std::string& path) {
    InstanceLock lock;
    if (holdsNul(path)) {
        lock.error_ = nulPathError("open", path);
        return lock;
    }
    // Read access is enough, so a lock file the user made read-only still works.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
            lock.outcome_ = Outcome::taken;
        } else {
            lock.error_ = pathError("open", path, static_cast<int>(err));
        }
        return lock;
    }
    lock.fd_ = HandleToLong(h);
    lock.outcome_ = Outcome::acquired;
    return lock;
}

// Closing the only handle of the file frees it for the next owner.
void InstanceLock::release() {
    if (fd_ >= 0) CloseHandle(LongToHandle(fd_));
    fd_ = -1;
}

} // namespace vt::platform
