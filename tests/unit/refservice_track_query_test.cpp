// Catalogue listing: query keys, paging arithmetic, search, genre filter and both sort orders.
#include "refservice/track_query.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rs = vt::refservice;

namespace {

// Builds a track from the fields that searching, filtering and sorting look at. The length is the
// same for all, as no test here depends on it.
rs::Track track(std::int64_t id, std::string title, std::string genre, std::string style, std::int64_t plays,
                std::int64_t created) {
    rs::Track t;
    t.id = id;
    t.title = std::move(title);
    t.genre = std::move(genre);
    t.style = std::move(style);
    t.plays = plays;
    t.created = created;
    t.seconds = 30;
    return t;
}

// Created times and play counts are in different orders, so the two sorts differ.
std::vector<rs::Track> fixture() {
    return {
        track(1, "Neon Drive", "synthwave", "80s synth, night", 50, 1000),
        track(2, "Rainy Window", "lo-fi", "dusty drums, rain", 900, 2000),
        track(3, "Tidal Drift", "ambient", "ocean pads", 10, 3000),
        track(4, "Night Shift", "techno", "driving electro", 900, 4000),
        track(5, "Blue Corner", "jazz", "cool swing, NIGHT club", 300, 5000),
        track(6, "Chrome Horizon", "synthwave", "retro arpeggios", 5, 6000),
    };
}

// Reduces a page to its ids in page order, so one comparison checks both the choice of tracks and
// their order.
std::vector<std::int64_t> ids(const rs::TrackPage& page) {
    std::vector<std::int64_t> out;
    for (const auto& t : page.tracks)
        out.push_back(t.id);
    return out;
}

// For queries that must parse. An ASSERT cannot be used in a function that returns a value, so a
// failure is recorded and the caller goes on with a default query.
rs::TrackQuery parsed(std::string_view raw) {
    auto p = rs::parseTrackQuery(raw);
    EXPECT_TRUE(p.query) << raw << ": " << p.error;
    return p.query.value_or(rs::TrackQuery{});
}

} // namespace

TEST(TrackQueryParse, ReadsKeysWithDefaultsAndClamps) {
    struct Case {
        const char* raw;
        int limit;
        std::int64_t offset;
        rs::SortOrder sort;
        const char* text;
        const char* genre;
    };
    // An empty value acts like a missing key. A limit is pulled into 1 to 100 instead of being
    // refused: 0 and -7 become 1, while 101 and a number too large for any integer become 100.
    // Search text is decoded and then trimmed, so "+night+drive+" becomes "night drive".
    const Case cases[] = {
        {"", 30, 0, rs::SortOrder::Latest, "", ""},
        {"limit=&offset=&q=&genre=&sort=", 30, 0, rs::SortOrder::Latest, "", ""},
        {"limit=3", 3, 0, rs::SortOrder::Latest, "", ""},
        {"limit=0", 1, 0, rs::SortOrder::Latest, "", ""},
        {"limit=-7", 1, 0, rs::SortOrder::Latest, "", ""},
        {"limit=101", 100, 0, rs::SortOrder::Latest, "", ""},
        {"limit=99999999999999999999999", 100, 0, rs::SortOrder::Latest, "", ""},
        {"offset=60&sort=popular", 30, 60, rs::SortOrder::Popular, "", ""},
        {"sort=latest&q=+night+drive+&genre=lo-fi", 30, 0, rs::SortOrder::Latest, "night drive", "lo-fi"},
        {"q=caf%C3%A9", 30, 0, rs::SortOrder::Latest, "caf\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        // Adds the raw query to each failure message below, since the cases share the same checks.
        SCOPED_TRACE(c.raw);
        rs::TrackQuery q = parsed(c.raw);
        EXPECT_EQ(q.limit, c.limit);
        EXPECT_EQ(q.offset, c.offset);
        EXPECT_EQ(q.sort, c.sort);
        EXPECT_EQ(q.text, c.text);
        EXPECT_EQ(q.genre, c.genre);
    }
}

TEST(TrackQueryParse, RefusesBadNumbersAndSorts) {
    // A plus decodes to a space, so "+3" fails just as "%203" does. An offset too large to hold is
    // an error, unlike such a limit, which is clamped. Sort names must match in case.
    const std::pair<const char*, const char*> cases[] = {
        {"limit=ten", "limit must be an integer"},
        {"limit=3.5", "limit must be an integer"},
        {"limit=+3", "limit must be an integer"},
        {"limit=3x", "limit must be an integer"},
        {"limit=%203", "limit must be an integer"},
        {"offset=-1", "offset must be a non-negative integer"},
        {"offset=1e3", "offset must be a non-negative integer"},
        {"offset=99999999999999999999999", "offset must be a non-negative integer"},
        {"sort=oldest", "sort must be latest or popular"},
        {"sort=Popular", "sort must be latest or popular"},
    };
    for (const auto& [raw, error] : cases) {
        auto p = rs::parseTrackQuery(raw);
        EXPECT_FALSE(p.query) << raw;
        EXPECT_EQ(p.error, error) << raw;
    }
}

TEST(TrackSelect, PagesCoverEveryMatchOnceWithTheFullTotal) {
    // (limit, offset) -> ids of the page, newest first; total is always 6.
    struct Case {
        int limit;
        std::int64_t offset;
        std::vector<std::int64_t> ids;
    };
    // A page that runs past the end is shortened: limit 4 at offset 4 gives the last two tracks.
    // An offset at or beyond 6 gives an empty page and no error, with the total unchanged.
    const Case cases[] = {
        {30, 0, {6, 5, 4, 3, 2, 1}},
        {2, 0, {6, 5}},
        {2, 2, {4, 3}},
        {2, 4, {2, 1}},
        {4, 4, {2, 1}},
        {1, 5, {1}},
        {3, 6, {}},
        {3, 1000, {}},
    };
    for (const auto& c : cases) {
        rs::TrackQuery q;
        q.limit = c.limit;
        q.offset = c.offset;
        auto page = rs::selectTracks(fixture(), q);
        EXPECT_EQ(page.total, 6) << c.limit << "/" << c.offset;
        EXPECT_EQ(ids(page), c.ids) << c.limit << "/" << c.offset;
    }
}

TEST(TrackSelect, SearchesTitleStyleAndGenreInAnyCase) {
    // Text matches anywhere inside a field. A track that matches in two fields, as 2 does for
    // "Rain", is listed once, and the results stay newest first.
    const std::pair<const char*, std::vector<std::int64_t>> cases[] = {
        {"night", {5, 4, 1}},    // title (Night Shift), style (NIGHT club, night)
        {"SYNTHWAVE", {6, 1}},   // genre
        {"Rain", {2}},           // title and style of one track
        {"electro", {4}},        // style only
        {"nothing like it", {}}, //
        {"", {6, 5, 4, 3, 2, 1}},
    };
    for (const auto& [text, expected] : cases) {
        rs::TrackQuery q;
        q.text = text;
        auto page = rs::selectTracks(fixture(), q);
        EXPECT_EQ(ids(page), expected) << text;
        // The total counts the matches, not the whole catalogue.
        EXPECT_EQ(page.total, static_cast<std::int64_t>(expected.size())) << text;
    }
}

TEST(TrackSelect, GenreFilterIsExactAndCombinesWithSearch) {
    rs::TrackQuery q;
    q.genre = "synthwave";
    EXPECT_EQ(ids(rs::selectTracks(fixture(), q)), (std::vector<std::int64_t>{6, 1}));
    // Both conditions must hold: the genre leaves 6 and 1, and "neon" keeps only 1.
    q.text = "neon";
    EXPECT_EQ(ids(rs::selectTracks(fixture(), q)), (std::vector<std::int64_t>{1}));
    // With the search text gone, the zero totals below can come only from the genre. A different
    // case or a mere prefix does not match, though either would in a text search.
    q.text.clear();
    q.genre = "Synthwave";
    EXPECT_EQ(rs::selectTracks(fixture(), q).total, 0);
    q.genre = "synth";
    EXPECT_EQ(rs::selectTracks(fixture(), q).total, 0);
}

TEST(TrackSelect, PopularSortsByPlaysThenNewest) {
    rs::TrackQuery q;
    q.sort = rs::SortOrder::Popular;
    // 4 and 2 tie on 900 plays: the newer (4) first.
    EXPECT_EQ(ids(rs::selectTracks(fixture(), q)), (std::vector<std::int64_t>{4, 2, 5, 1, 3, 6}));
    // Paging is applied after sorting: skipping one of 4, 2, 5, 1, 3, 6 and taking two leaves 2
    // and 5.
    q.limit = 2;
    q.offset = 1;
    EXPECT_EQ(ids(rs::selectTracks(fixture(), q)), (std::vector<std::int64_t>{2, 5}));
}

TEST(TrackSelect, LatestBreaksTiesOnCreatedByHigherId) {
    auto tracks = fixture();
    // Shares its created time, 6000, with track 6, so only the id can decide which of the two
    // comes first.
    tracks.push_back(track(7, "Same Second", "rock", "riff", 0, 6000));
    rs::TrackQuery q;
    q.limit = 3;
    EXPECT_EQ(ids(rs::selectTracks(tracks, q)), (std::vector<std::int64_t>{7, 6, 5}));
}
