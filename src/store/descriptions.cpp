/*
 * Keeps track descriptions in memory and mirrors them to one JSON file. A description enters
 * pending_ under a token through noteRequest, and noteTrack moves it to tracks_ under the track's
 * id; adopt puts one into tracks_ directly. Public methods take lock_, and those that work on
 * either container call load first, so the file is read on first use. A change to either container
 * rewrites the whole file.
 */
#include "store/descriptions.hpp"

#include "appdata/log.hpp"
#include "platform/files.hpp"
#include "store/data_file.hpp"

#include <algorithm>
#include <cmath>

namespace vt::store {

// A field added to trackDescription has to be added here, in descriptionJSON and in
// descriptionFrom, or it is lost in comparison or storage.
bool operator==(const trackDescription& a, const trackDescription& b) {
    return a.Title == b.Title && a.Style == b.Style && a.Lyrics == b.Lyrics && a.Genre == b.Genre &&
           a.Lang == b.Lang && a.Duration == b.Duration;
}

text::OrderedJson descriptionJSON(const trackDescription& d) {
    text::OrderedJson out = text::OrderedJson::object();
    out["title"] = d.Title;
    out["style"] = d.Style;
    out["lyrics"] = d.Lyrics;
    out["genre"] = d.Genre;
    out["lang"] = d.Lang;
    out["duration"] = d.Duration;
    return out;
}

std::optional<trackDescription> descriptionFrom(const text::Json& value) {
    if (!value.is_object()) return std::nullopt;
    trackDescription d;
    for (auto [key, field] :
         {std::pair{"title", &d.Title}, std::pair{"style", &d.Style}, std::pair{"lyrics", &d.Lyrics},
          std::pair{"genre", &d.Genre}, std::pair{"lang", &d.Lang}}) {
        auto it = value.find(key);
        // Null counts as missing and leaves the field empty, while a value of another type refuses
        // the whole object.
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    auto duration = value.find("duration");
    if (duration != value.end() && !duration->is_null()) {
        if (!duration->is_number()) return std::nullopt;
        const double seconds = duration->get<double>();
        // 120.0 is 120; a fraction or a length beyond any song is no length.
        if (seconds != std::floor(seconds) || seconds < 0 || seconds > 1e9) return std::nullopt;
        // The checks above keep the cast exact and in range: 180.0 gives 180, while 12.5 was
        // refused because its floor is 12.
        d.Duration = static_cast<std::int64_t>(seconds);
    }
    return d;
}

void Descriptions::load() {
    if (loaded_) return;
    // Set before the read, so a missing or bad file is not tried again by later calls.
    loaded_ = true;
    std::optional<std::string> body = platform::readWholeFile(file_);
    if (!body) return; // none yet
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object and so counts as unreadable.
    text::Json doc = text::Json::parse(*body, nullptr, false);
    bool good = doc.is_object();
    if (good && doc.contains("jobs") && doc["jobs"].is_array()) {
        for (const text::Json& job : doc["jobs"]) {
            auto token = job.find("token");
            auto d = job.contains("description") ? descriptionFrom(job["description"]) : std::nullopt;
            if (token == job.end() || !token->is_string() || !d) {
                good = false;
                break;
            }
            pending_.emplace_back(token->get<std::string>(), std::move(*d));
        }
    }
    if (good && doc.contains("tracks") && doc["tracks"].is_object()) {
        for (const auto& [id, value] : doc["tracks"].items()) {
            auto d = descriptionFrom(value);
            if (!d) {
                good = false;
                break;
            }
            tracks_[id] = std::move(*d);
        }
    }
    if (good) return;
    // Kept for whoever wants to look at it; the next write starts a fresh file.
    pending_.clear();
    // Entries read before the bad one go too, so memory never holds half a file.
    tracks_.clear();
    if (platform::renameFile(file_, file_ + ".bad"))
        appdata::logf("descriptions unreadable, set aside as {}.bad", file_);
}

platform::Result<void> Descriptions::write() {
    text::OrderedJson jobs = text::OrderedJson::array();
    for (const auto& [token, d] : pending_)
        jobs.push_back(text::OrderedJson{{"token", token}, {"description", descriptionJSON(d)}});
    text::OrderedJson tracks = text::OrderedJson::object();
    for (const auto& [id, d] : tracks_)
        tracks[id] = descriptionJSON(d);
    text::OrderedJson doc = text::OrderedJson::object();
    doc["jobs"] = std::move(jobs);
    doc["tracks"] = std::move(tracks);
    return writeDataFile(file_, text::encodeJSONIndented(doc));
}

platform::Result<void> Descriptions::noteRequest(const std::string& token, const trackDescription& d) {
    std::lock_guard hold(lock_);
    load();
    // Noting a token again makes it the newest: with a, b, c queued, a second a leaves b, c, a.
    std::erase_if(pending_, [&](const auto& p) { return p.first == token; });
    pending_.emplace_back(token, d);
    while (pending_.size() > pendingLimit)
        pending_.pop_front();
    return write();
}

bool Descriptions::noteTrack(const std::string& token, const std::string& trackId) {
    std::lock_guard hold(lock_);
    load();
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == token; });
    if (it == pending_.end()) return false;
    tracks_[trackId] = std::move(it->second);
    pending_.erase(it);
    ++changes_;
    (void)write(); // kept in memory when the disk refuses; the next change writes it again
    return true;
}

bool Descriptions::adopt(const std::string& trackId, const trackDescription& d) {
    std::lock_guard hold(lock_);
    load();
    // emplace leaves a description already held untouched, and then nothing is counted or written.
    if (!tracks_.emplace(trackId, d).second) return false;
    ++changes_;
    (void)write();
    return true;
}

std::optional<trackDescription> Descriptions::find(const std::string& trackId) {
    std::lock_guard hold(lock_);
    load();
    auto it = tracks_.find(trackId);
    if (it == tracks_.end()) return std::nullopt;
    return it->second;
}

bool Descriptions::has(const std::string& trackId) {
    std::lock_guard hold(lock_);
    load();
    return tracks_.contains(trackId);
}

// looked_ lives only in memory, so no load is needed; insert reports true only for an id not yet
// in the set.
bool Descriptions::firstLook(const std::string& trackId) {
    std::lock_guard hold(lock_);
    return looked_.insert(trackId).second;
}

std::map<std::string, trackDescription> Descriptions::tracks() {
    std::lock_guard hold(lock_);
    load();
    return tracks_;
}

std::string Descriptions::tracksTag() {
    std::lock_guard hold(lock_);
    load();
    // With started_ 17 and changes_ 3 the tag is "17-3", quotes included. noteRequest does not
    // move it, since pending_ is not part of what tracks() returns.
    return "\"" + std::to_string(started_) + "-" + std::to_string(changes_) + "\"";
}

} // namespace vt::store
