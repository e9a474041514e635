#pragma once
// One lock per target file of a save, so overlapping saves of one file run one after the other: the
// second then finds the finished file instead of writing the same partial file at the same time.
#include <functional>
#include <memory>
#include <string>

namespace vt::bridge {

// Holds the lock of one path for its lifetime. Paths that name the same file through different texts
// (a trailing slash, "." segments, a symbolic link to the folder) share one lock.
class SavePathLock {
  public:
    explicit SavePathLock(const std::string& path);
    // Waits only while `keepWaiting` says so (asked every few milliseconds): a save whose page has gone
    // does not queue on behind another. held() tells whether the lock was taken.
    SavePathLock(const std::string& path, const std::function<bool()>& keepWaiting);
    ~SavePathLock();
    bool held() const { return held_; }
    SavePathLock(const SavePathLock&) = delete;
    SavePathLock& operator=(const SavePathLock&) = delete;

    // How many saves hold or wait for the path's lock now (for tests: shows a save queued behind another).
    static int holders(const std::string& path);

    struct Slot;

  private:
    std::string key_;
    std::shared_ptr<Slot> slot_;
    bool held_ = false;
};

} // namespace vt::bridge
