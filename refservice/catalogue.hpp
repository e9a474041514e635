#pragma once
// The catalogue: every track, kept in memory and in one JSON file in the data folder, so a restart keeps
// the generated tracks and the play counts. A new data folder starts with the seed catalogue.
// Safe to use from any thread.
#include "refservice/track.hpp"
#include "refservice/track_query.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt::refservice {

class Catalogue {
  public:
    // Loads `file`, or seeds and writes it when it is missing. A file that cannot be read as a catalogue
    // is moved aside to FILE.broken and the seed catalogue takes its place. Throws std::runtime_error when
    // the file cannot be written.
    explicit Catalogue(std::string file);
    // Writes play counts not yet saved.
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    TrackPage query(const TrackQuery& query) const;
    std::optional<Track> find(std::int64_t id) const;
    std::vector<Track> all() const;
    // Genres in the known order, then any others in name order, each with its number of tracks.
    std::vector<std::pair<std::string, int>> genres() const;

    // An id no track has and none will get (for a track being made).
    std::int64_t reserveId();
    // Adds a track made under a reserved id and writes the file. Throws std::runtime_error when the file
    // cannot be written (the track stays listed).
    void add(const Track& track);
    // One more play; written with the next change, or on destruction.
    void countPlay(std::int64_t id);
    // Writes the file now when anything changed since the last write. Throws std::runtime_error.
    void save();

    // Notes, for the start-up line: where it came from.
    const std::string& origin() const { return origin_; }

  private:
    void writeLocked();

    std::string file_;
    std::string origin_;
    mutable std::mutex mu_;
    std::vector<Track> tracks_;
    std::int64_t nextId_ = 1;
    bool dirty_ = false;
};

} // namespace vt::refservice
