#include "bridge/save_locks.hpp"

#include "platform/folders.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace vt::bridge {

// The lock is a flag under a mutex with a condition to wait on, not a timed mutex: a timed mutex's timed
// wait is not seen by ThreadSanitizer, which then takes its unlock for one of a mutex nobody holds.
struct SaveLocks::Slot {
    std::mutex m;
    std::condition_variable freed;
    bool taken = false;
    int holders = 0; // holding or waiting; the slot leaves the table when none is left
};

namespace {

// One file's key however its path is spelled: resolved through the file system (UTF-8 both ways, never a
// narrow path in the ANSI code page), then in the system's comparison form, since on Windows two spellings
// that differ only in letter case name one file and would write the same partial file at once.
std::string lockKey(const std::string& path) {
    std::error_code ec;
    const std::u8string canonical =
        std::filesystem::weakly_canonical(std::u8string(path.begin(), path.end()), ec).u8string();
    return platform::pathComparisonKey(ec ? path : std::string(canonical.begin(), canonical.end()));
}

} // namespace

SavePathLock::SavePathLock(SaveLocks& locks, const std::string& path)
    : SavePathLock(locks, path, [] { return true; }) {}

SavePathLock::SavePathLock(SaveLocks& locks, const std::string& path,
                           const std::function<bool()>& keepWaiting)
    : locks_(locks), key_(lockKey(path)) {
    {
        std::lock_guard hold(locks_.lock_);
        auto& slot = locks_.slots_[key_];
        if (!slot) slot = std::make_shared<SaveLocks::Slot>();
        ++slot->holders;
        slot_ = slot;
    }
    std::unique_lock hold(slot_->m);
    for (;;) {
        if (slot_->freed.wait_for(hold, std::chrono::milliseconds(20), [&] { return !slot_->taken; })) {
            slot_->taken = held_ = true;
            return;
        }
        hold.unlock();
        const bool wait = keepWaiting();
        hold.lock();
        if (!wait) return;
    }
}

int SaveLocks::holders(const std::string& path) {
    std::lock_guard hold(lock_);
    auto found = slots_.find(lockKey(path));
    return found == slots_.end() ? 0 : found->second->holders;
}

SavePathLock::~SavePathLock() {
    if (held_) {
        std::lock_guard hold(slot_->m);
        slot_->taken = false;
        slot_->freed.notify_all();
    }
    std::lock_guard hold(locks_.lock_);
    if (--slot_->holders == 0) locks_.slots_.erase(key_);
}

} // namespace vt::bridge
