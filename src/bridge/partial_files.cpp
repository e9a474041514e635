#include "bridge/partial_files.hpp"

#include "bridge/file_name.hpp"
#include "bridge/track_id.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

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

bool isPartialFileName(std::string_view name) {
    constexpr std::string_view suffix = ".mp3.part";
    if (!name.ends_with(suffix)) return false;
    const std::string_view base = name.substr(0, name.size() - suffix.size());
    // An id may hold "-" itself: any split into a stem and an id of ours will do.
    for (std::size_t dash = base.find('-'); dash != std::string_view::npos; dash = base.find('-', dash + 1)) {
        const std::string_view stem = base.substr(0, dash), id = base.substr(dash + 1);
        if (!stem.empty() && !id.empty() && trackIdFault(id).empty() && isSafeFileName(stem)) return true;
    }
    return false;
}

std::size_t removeLeftoverPartialFiles(const std::string& folder, std::time_t now) {
    constexpr std::time_t stillWritten = 120; // seconds
    std::size_t removed = 0;
    for (const std::string& name : platform::folderNames(folder).value_or(std::vector<std::string>{})) {
        if (!isPartialFileName(name)) continue;
        const std::string path = platform::joinPath(folder, name);
        const auto info = platform::linkInfo(path);
        if (!info || !info->regular || info->modTime > now - stillWritten) continue;
        if (platform::removeFile(path)) ++removed;
    }
    return removed;
}

} // namespace vt::bridge
