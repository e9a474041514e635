#include "bridge/partial_files.hpp"

#include "platform/files.hpp"

namespace vt::bridge {

void PartialFiles::note(const std::string& path) {
    std::lock_guard hold(lock_);
    paths_.insert(path);
}

void PartialFiles::forget(const std::string& path) {
    std::lock_guard hold(lock_);
    if (auto found = paths_.find(path); found != paths_.end()) paths_.erase(found);
}

void PartialFiles::removeAll() {
    std::lock_guard hold(lock_);
    for (const std::string& path : paths_)
        (void)platform::removeFile(path); // best effort: the program is ending
    paths_.clear();
}

} // namespace vt::bridge
