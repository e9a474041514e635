#pragma once
// The tracks' MP3 files in the data folder, one per track id, made from the track's description when
// first needed. Making one is deterministic, so two threads making the same file at once write the same
// bytes, and each moves its own finished copy into place.
#include "refservice/track.hpp"

#include <atomic>
#include <string>

namespace vt::refservice {

class AudioStore {
  public:
    // `dir` is created when missing.
    explicit AudioStore(std::string dir);

    // Where the track's file lives ("DIR/ID.mp3"); the id is an integer, so no outside text reaches it.
    std::string pathFor(std::int64_t id) const;
    // Makes the file unless it is there; gives its path. Throws std::runtime_error on failure.
    std::string ensure(const Track& track);
    // Makes the file, replacing any there. Throws std::runtime_error on failure.
    void render(const Track& track);

  private:
    std::string dir_;
    std::atomic<unsigned> counter_{0};
};

} // namespace vt::refservice
