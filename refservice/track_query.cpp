#include "refservice/track_query.hpp"

#include "http/url.hpp"
#include "refservice/genres.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace vt::refservice {

namespace {

enum class IntParse { Ok, Invalid, TooLarge, TooSmall };

// Optional "-", then decimal digits, nothing else.
IntParse parseInteger(std::string_view text, std::int64_t& out) {
    if (text.empty() || text.front() == '+') return IntParse::Invalid;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (end != text.data() + text.size()) return IntParse::Invalid;
    if (ec == std::errc::result_out_of_range)
        return text.front() == '-' ? IntParse::TooSmall : IntParse::TooLarge;
    if (ec != std::errc()) return IntParse::Invalid;
    return IntParse::Ok;
}

} // namespace

TrackQueryParse parseTrackQuery(std::string_view rawQuery) {
    TrackQuery q;
    q.text = std::string(text::trimChars(http::queryValue(rawQuery, "q").value_or(""), " \t\r\n"));
    q.genre = http::queryValue(rawQuery, "genre").value_or("");

    std::string sort = http::queryValue(rawQuery, "sort").value_or("");
    if (sort == "popular")
        q.sort = SortOrder::Popular;
    else if (sort.empty() || sort == "latest")
        q.sort = SortOrder::Latest;
    else
        return {std::nullopt, "sort must be latest or popular"};

    std::string limit = http::queryValue(rawQuery, "limit").value_or("");
    if (!limit.empty()) {
        std::int64_t n = 0;
        switch (parseInteger(limit, n)) {
        case IntParse::Invalid:
            return {std::nullopt, "limit must be an integer"};
        case IntParse::TooLarge:
            n = kMaxLimit;
            break;
        case IntParse::TooSmall:
            n = 1;
            break;
        case IntParse::Ok:
            break;
        }
        q.limit = static_cast<int>(std::clamp<std::int64_t>(n, 1, kMaxLimit));
    }

    std::string offset = http::queryValue(rawQuery, "offset").value_or("");
    if (!offset.empty()) {
        std::int64_t n = 0;
        if (parseInteger(offset, n) != IntParse::Ok || n < 0)
            return {std::nullopt, "offset must be a non-negative integer"};
        q.offset = n;
    }
    return {q, {}};
}

bool trackMatches(const Track& track, const TrackQuery& query) {
    if (!query.genre.empty() && track.genre != query.genre) return false;
    if (query.text.empty()) return true;
    std::string needle = lowerASCII(query.text);
    for (const std::string* field : {&track.title, &track.style, &track.genre})
        if (lowerASCII(*field).find(needle) != std::string::npos) return true;
    return false;
}

TrackPage selectTracks(std::vector<Track> tracks, const TrackQuery& query) {
    std::erase_if(tracks, [&](const Track& t) { return !trackMatches(t, query); });
    auto newer = [](const Track& a, const Track& b) {
        return a.created != b.created ? a.created > b.created : a.id > b.id;
    };
    if (query.sort == SortOrder::Popular)
        std::sort(tracks.begin(), tracks.end(), [&](const Track& a, const Track& b) {
            return a.plays != b.plays ? a.plays > b.plays : newer(a, b);
        });
    else
        std::sort(tracks.begin(), tracks.end(), newer);

    TrackPage page;
    page.total = static_cast<std::int64_t>(tracks.size());
    if (query.offset < page.total) {
        auto first = tracks.begin() + query.offset;
        auto last = first + std::min<std::int64_t>(query.limit, page.total - query.offset);
        page.tracks.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    }
    return page;
}

} // namespace vt::refservice
