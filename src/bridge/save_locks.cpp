#include "bridge/save_locks.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace vt::bridge {

struct SavePathLock::Slot {
    std::mutex file;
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

std::string lockKey(const std::string& path) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

} // namespace

SavePathLock::SavePathLock(const std::string& path) : key_(lockKey(path)) {
    Table& t = table();
    {
        std::lock_guard hold(t.lock);
        auto& slot = t.slots[key_];
        if (!slot) slot = std::make_shared<Slot>();
        ++slot->holders;
        slot_ = slot;
    }
    slot_->file.lock();
}

int SavePathLock::holders(const std::string& path) {
    Table& t = table();
    std::lock_guard hold(t.lock);
    auto found = t.slots.find(lockKey(path));
    return found == t.slots.end() ? 0 : found->second->holders;
}

SavePathLock::~SavePathLock() {
    slot_->file.unlock();
    Table& t = table();
    std::lock_guard hold(t.lock);
    if (--slot_->holders == 0) t.slots.erase(key_);
}

} // namespace vt::bridge
