#pragma once
// The partial files of the saves under way. The program ends without waiting for its connections (its
// window closed mid-save), so it removes these first: a save cut short leaves no partial file behind.
#include <mutex>
#include <set>
#include <string>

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

} // namespace vt::bridge
