#pragma once
// The partial files of the saves under way. The program ends without waiting for its connections (its
// window closed mid-save), so it removes these first: a save cut short leaves no partial file behind.
#include <cstddef>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vt::bridge {

class PartialFiles {
  public:
    void note(const std::string& path);
    void forget(const std::string& path);
    // Removes every partial file still listed. A save still writing to one then fails at its rename.
    void removeAll();

  private:
    std::mutex lock_;
    std::multiset<std::string> paths_; // a path twice only for a moment: saves of one file take turns
};

// Whether a name is one a save gives its partial file: a stem safeFileName could give, "-", a track id
// trackIdFault accepts, ".mp3.part".
bool isPartialFileName(std::string_view name);
// Removes the partial files a killed run left in the folder: regular files under names of our own making
// only, never another program's file, nor a link (or what it points to). One changed within the last two
// minutes of `now` stays: a browser names its download in progress the same way. Only for a copy that
// holds the data folder, so no save of another copy is under way. How many went.
std::size_t removeLeftoverPartialFiles(const std::string& folder, std::time_t now);

} // namespace vt::bridge
