#pragma once
// One lock per target file of a save, so overlapping saves of one file run one after the other: the
// second then finds the finished file instead of writing the same partial file at the same time.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vt::bridge {

// The locks of one bridge, by file.
class SaveLocks {
  public:
    SaveLocks() = default;
    SaveLocks(const SaveLocks&) = delete;
    SaveLocks& operator=(const SaveLocks&) = delete;

    // How many saves hold or wait for the path's lock now (shows a save queued behind another).
    int holders(const std::string& path);

    struct Slot;

  private:
    friend class SavePathLock;
    std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

// Holds the lock of one path for its lifetime. Paths that name the same file through different texts
// (a trailing slash, "." segments, a symbolic link to the folder) share one lock.
class SavePathLock {
  public:
    SavePathLock(SaveLocks& locks, const std::string& path);
    // Waits only while `keepWaiting` says so (asked every few milliseconds): a save whose page has gone
    // does not queue on behind another. held() tells whether the lock was taken.
    SavePathLock(SaveLocks& locks, const std::string& path, const std::function<bool()>& keepWaiting);
    ~SavePathLock();
    bool held() const { return held_; }
    SavePathLock(const SavePathLock&) = delete;
    SavePathLock& operator=(const SavePathLock&) = delete;

  private:
    SaveLocks& locks_;
    std::string key_;
    std::shared_ptr<SaveLocks::Slot> slot_;
    bool held_ = false;
};

} // namespace vt::bridge
