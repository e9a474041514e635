#include "bridge/partial_files.hpp"

#include "platform/files.hpp"

#include <mutex>
#include <set>

namespace vt::bridge {

namespace {

struct Listed {
    std::mutex lock;
    std::multiset<std::string> paths; // a path twice only for a moment: saves of one file take turns
};

Listed& listed() {
    static Listed* l = new Listed; // never destroyed: saves may still run as the process ends
    return *l;
}

} // namespace

void notePartialFile(const std::string& path) {
    std::lock_guard hold(listed().lock);
    listed().paths.insert(path);
}

void forgetPartialFile(const std::string& path) {
    std::lock_guard hold(listed().lock);
    if (auto found = listed().paths.find(path); found != listed().paths.end()) listed().paths.erase(found);
}

void removePartialFiles() {
    std::lock_guard hold(listed().lock);
    for (const std::string& path : listed().paths)
        platform::removeFile(path);
    listed().paths.clear();
}

} // namespace vt::bridge
