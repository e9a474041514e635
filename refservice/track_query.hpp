#pragma once
// Catalogue listing: the query keys of GET /api/tracks read into a query, and the page of tracks it
// selects. Pure, so paging, search and sorting are tested without a server.
#include "refservice/track.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::refservice {

enum class SortOrder { Latest, Popular };

struct TrackQuery {
    std::string text;  // `q`: case-insensitive, within title, style or genre
    std::string genre; // exact; empty for every genre
    SortOrder sort = SortOrder::Latest;
    int limit = 30; // 1..100
    std::int64_t offset = 0;
};

constexpr int kDefaultLimit = 30;
constexpr int kMaxLimit = 100;

struct TrackQueryParse {
    std::optional<TrackQuery> query;
    std::string error; // set when query is not
};

// Reads `q`, `genre`, `sort`, `limit` and `offset`. An absent or empty key takes its default; a limit out
// of 1..100 is brought into it; a limit or offset that is not an integer, a negative offset, or an
// unknown sort is an error.
TrackQueryParse parseTrackQuery(std::string_view rawQuery);

struct TrackPage {
    std::int64_t total = 0; // tracks that match
    std::vector<Track> tracks;
};

bool trackMatches(const Track& track, const TrackQuery& query);
// Filters, sorts (latest: newest first; popular: most played first; ties newest first, then higher id)
// and cuts out the page.
TrackPage selectTracks(std::vector<Track> tracks, const TrackQuery& query);

} // namespace vt::refservice
