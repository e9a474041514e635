#include "bridge/save_locks.hpp"

#include "platform/folders.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace vt::bridge {

struct SavePathLock::Slot {
    std::timed_mutex file;
    int holders = 0; // holding or waiting; the slot leaves the table when none is left
};

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<SavePathLock::Slot>> slots;
};

Table& table() {
    static Table t;
    return t;
}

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

SavePathLock::SavePathLock(const std::string& path) : SavePathLock(path, [] { return true; }) {}

SavePathLock::SavePathLock(const std::string& path, const std::function<bool()>& keepWaiting)
    : key_(lockKey(path)) {
    Table& t = table();
    {
        std::lock_guard hold(t.lock);
        auto& slot = t.slots[key_];
        if (!slot) slot = std::make_shared<Slot>();
        ++slot->holders;
        slot_ = slot;
    }
    while (!(held_ = slot_->file.try_lock_for(std::chrono::milliseconds(20))))
        if (!keepWaiting()) break;
}

int SavePathLock::holders(const std::string& path) {
    Table& t = table();
    std::lock_guard hold(t.lock);
    auto found = t.slots.find(lockKey(path));
    return found == t.slots.end() ? 0 : found->second->holders;
}

SavePathLock::~SavePathLock() {
    if (held_) slot_->file.unlock();
    Table& t = table();
    std::lock_guard hold(t.lock);
    if (--slot_->holders == 0) t.slots.erase(key_);
}

} // namespace vt::bridge
