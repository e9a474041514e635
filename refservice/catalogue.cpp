/*
 * Keeps the track list in memory behind one mutex and mirrors it to a JSON file. The constructor
 * loads that file or falls back to the seed tracks; readers then work on copies taken under the
 * lock. Adding a track writes the file at once, while plays and reserved ids only set a dirty flag
 * that the next write clears. A new track takes its id from reserveId() first and is passed to
 * add() once made.
 */
#include "refservice/catalogue.hpp"

#include "refservice/file_write.hpp"
#include "refservice/genres.hpp"
#include "refservice/seed.hpp"
#include "text/json_wire.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace vt::refservice {

namespace {

struct Loaded {
    std::vector<Track> tracks;
    std::int64_t nextId = 1;
};

// Throws a std::exception when the content is not a catalogue.
Loaded parseCatalogue(const std::string& text) {
    text::Json doc = text::Json::parse(text);
    Loaded out;
    for (const auto& record : doc.at("tracks")) {
        out.tracks.push_back(trackFromRecord(record));
        out.nextId = std::max(out.nextId, out.tracks.back().id + 1);
    }
    // The stored number can raise the next id but never lower it: with a highest track id of 7, a
    // stored 5 gives 8 and a stored 12 gives 12. Ids reserved without a track being added are thus
    // not handed out again.
    if (doc.contains("next_id") && doc["next_id"].is_number_integer())
        out.nextId = std::max(out.nextId, doc["next_id"].get<std::int64_t>());
    return out;
}

} // namespace

Catalogue::Catalogue(std::string file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        try {
            // Parsed into a local first, so a throw halfway leaves the members untouched for the
            // seeding below.
            Loaded loaded = parseCatalogue(text.str());
            tracks_ = std::move(loaded.tracks);
            nextId_ = loaded.nextId;
            origin_ = fmt::format("{} tracks from {}", tracks_.size(), file_);
            return;
        } catch (const std::exception& e) {
            std::string aside = file_ + ".broken";
            std::rename(file_.c_str(), aside.c_str());
            origin_ = fmt::format("{} was damaged ({}), kept as {}; ", file_, e.what(), aside);
        }
    }
    tracks_ = seedTracks();
    for (const auto& t : tracks_)
        nextId_ = std::max(nextId_, t.id + 1);
    // Appended, because after a damaged file origin_ already holds that note, ending in "; ".
    origin_ += fmt::format("seeded {} tracks into {}", tracks_.size(), file_);
    std::lock_guard lock(mu_);
    writeLocked();
}

// A destructor must not let an exception out, as that would end the program, so a failed save is
// swallowed here.
Catalogue::~Catalogue() {
    try {
        save();
    } catch (const std::exception&) {
        // Nothing to tell at exit; the counts since the last write are lost.
    }
}

// Selects from a copy, so the lock is not held meanwhile. all() takes the mutex itself, so this
// must not be called with it held.
TrackPage Catalogue::query(const TrackQuery& query) const {
    return selectTracks(all(), query);
}

// Returns a copy, which stays valid when another thread changes the list after the lock is
// released.
std::optional<Track> Catalogue::find(std::int64_t id) const {
    std::lock_guard lock(mu_);
    for (const auto& t : tracks_)
        if (t.id == id) return t;
    return std::nullopt;
}

std::vector<Track> Catalogue::all() const {
    std::lock_guard lock(mu_);
    return tracks_;
}

std::vector<std::pair<std::string, int>> Catalogue::genres() const {
    std::map<std::string, int> counts;
    {
        std::lock_guard lock(mu_);
        for (const auto& t : tracks_)
            ++counts[t.genre];
    }
    std::vector<std::pair<std::string, int>> out;
    for (const auto& g : knownGenres()) {
        auto it = counts.find(g);
        out.emplace_back(g, it == counts.end() ? 0 : it->second);
        // Erasing the known genres leaves just the others in the map, whose key order gives the
        // name order of the second loop. Known genres without tracks are still listed, with 0.
        if (it != counts.end()) counts.erase(it);
    }
    for (const auto& [g, n] : counts)
        out.emplace_back(g, n);
    return out;
}

std::int64_t Catalogue::reserveId() {
    std::lock_guard lock(mu_);
    // Marks the raised number as unsaved, so it reaches the file even if no track is ever added
    // under this id.
    dirty_ = true;
    return nextId_++;
}

void Catalogue::add(const Track& track) {
    std::lock_guard lock(mu_);
    tracks_.push_back(track);
    nextId_ = std::max(nextId_, track.id + 1);
    dirty_ = true; // stays set when the write fails, so the next one tries again
    writeLocked();
}

void Catalogue::countPlay(std::int64_t id) {
    std::lock_guard lock(mu_);
    for (auto& t : tracks_)
        if (t.id == id) {
            ++t.plays;
            dirty_ = true;
        }
}

void Catalogue::save() {
    std::lock_guard lock(mu_);
    if (dirty_) writeLocked();
}

// The caller must hold mu_; locking here would deadlock, since the mutex is not recursive.
void Catalogue::writeLocked() {
    text::OrderedJson doc;
    doc["next_id"] = nextId_;
    doc["tracks"] = text::OrderedJson::array();
    for (const auto& t : tracks_)
        doc["tracks"].push_back(trackRecord(t));
    std::string text = text::encodeJSONIndented(doc);

    // Written beside and moved into place, so a crash leaves the old file or the new, never half of one.
    writeInPlace(file_, file_ + ".part", text);
    // Reached only when the write did not throw, so after a failure the changes still count as
    // unsaved.
    dirty_ = false;
}

} // namespace vt::refservice
