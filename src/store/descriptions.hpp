#pragma once
// How each generated track was made: the description the Create form sent (title, style, lyrics, genre,
// vocal language, length), kept under its job's token while the job runs and under the finished track's id
// after, in descriptions.json beside library.json. Saves write it into the file's tag; the page shows it
// in the library and fills the Create form from it.
#include "platform/result.hpp"
#include "text/json_wire.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vt::store {

// One description, as sent with the generation request; the field order is the key order of its JSON.
struct trackDescription {
    std::string Title;
    std::string Style;
    std::string Lyrics;
    std::string Genre;         // empty: the service picks one
    std::string Lang;          // the service's language code ("en", "ja", "unknown" for instrumental)
    std::int64_t Duration = 0; // seconds asked for; 0 when the request named none the service takes
};

bool operator==(const trackDescription& a, const trackDescription& b);

// {"title", "style", "lyrics", "genre", "lang", "duration"}.
text::OrderedJson descriptionJSON(const trackDescription& d);
// Reads an object of those keys: a text field that is not a text, or a duration that is not a whole
// number, refuses it; a missing one is empty (0). std::nullopt when it is not such an object.
std::optional<trackDescription> descriptionFrom(const text::Json& value);

class Descriptions {
  public:
    // Jobs whose track is not known yet, kept for the newest this many: the queue shows no more.
    static constexpr std::size_t pendingLimit = 200;

    explicit Descriptions(std::string file) : file_(std::move(file)) {}

    // What a generation request sent, under the token its reply named. On failure the write's error (the
    // description is then kept in memory only).
    platform::Result<void> noteRequest(const std::string& token, const trackDescription& d);
    // The job named its finished track: its description is now the track's. False when the token has
    // none (a job sent before, or by another program).
    bool noteTrack(const std::string& token, const std::string& trackId);
    // Keeps a description read back from a saved file for a track that has none here; false when it has.
    bool adopt(const std::string& trackId, const trackDescription& d);
    std::optional<trackDescription> find(const std::string& trackId);
    bool has(const std::string& trackId);
    // True the first time this run that the track's saved file is to be looked at for a description.
    bool firstLook(const std::string& trackId);
    // Every track's description, by id.
    std::map<std::string, trackDescription> tracks();
    // Tells this store's tracks apart from any it held before, in this run or another: it changes with
    // every description a track gains. Taken before tracks(), it never names a newer list than that.
    std::string tracksTag();

  private:
    void load();                    // under lock_, once
    platform::Result<void> write(); // under lock_

    const std::string file_;
    std::mutex lock_;
    bool loaded_ = false;
    std::deque<std::pair<std::string, trackDescription>> pending_; // by token, oldest first
    std::map<std::string, trackDescription> tracks_;
    std::set<std::string> looked_; // tracks whose file was read for a description, this run
    std::uint64_t changes_ = 0;    // of tracks_
    // This store's start, which no earlier run's tags share.
    const std::int64_t started_ = std::chrono::system_clock::now().time_since_epoch().count();
};

} // namespace vt::store
