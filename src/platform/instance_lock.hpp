#pragma once
// Ownership of a folder by one running process: an advisory lock on a file in it, held while the lock
// object lives (and so for the process's life when it is never released). The system drops the lock when
// the process ends, however it ends, so a killed owner never leaves the folder taken.
#include <string>

namespace vt::platform {

class InstanceLock {
  public:
    enum class Outcome {
        acquired, // this process owns the folder now
        taken,    // another process holds the lock
        failed,   // the lock file could not be opened or locked; `error` says why
    };

    // Creates the lock file when missing (0644) and tries to take the lock without waiting. The
    // descriptor is not inherited by programs this process starts, so none of them keeps the folder.
    static InstanceLock tryAcquire(const std::string& path);

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome outcome() const { return outcome_; }
    bool held() const { return outcome_ == Outcome::acquired; }
    // "open /path/veltrino.lock: read-only file system" when the outcome is failed.
    const std::string& error() const { return error_; }

  private:
    void release();

    Outcome outcome_ = Outcome::failed;
    std::string error_;
    int fd_ = -1;
};

} // namespace vt::platform
