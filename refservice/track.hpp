#pragma once
// One catalogue track: what is stored of it, and its two JSON forms (the catalogue file's record and the
// object the API sends).
#include "text/json_wire.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::refservice {

struct Track {
    std::int64_t id = 0;
    std::string title;
    std::string style;
    std::string genre;
    std::string lyrics;
    std::string lang = "en";
    std::string client; // who asked for it ("" for the seed catalogue)
    int seconds = 0;    // length of its audio
    std::int64_t plays = 0;
    std::int64_t created = 0; // Unix time
};

// "M:SS", as the page shows it.
std::string formatLength(int seconds);
// "2024-06-01T08:00:00Z"
std::string formatUTC(std::int64_t unixTime);

// What the music is made from: the same description always sounds the same.
std::string description(const Track& track);

// The track as the API sends it; `baseURL` is "http://127.0.0.1:PORT", where its stream is served.
text::OrderedJson trackWire(const Track& track, std::string_view baseURL);

// The catalogue file's record, and back; trackFromRecord throws a std::exception on a bad record.
text::OrderedJson trackRecord(const Track& track);
Track trackFromRecord(const text::Json& record);

} // namespace vt::refservice
