#include "refservice/track.hpp"

#include <ctime>
#include <fmt/format.h>
#include <stdexcept>

namespace vt::refservice {

std::string formatLength(int seconds) {
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string formatUTC(std::int64_t unixTime) {
    std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string description(const Track& track) {
    return track.genre + "\n" + track.style + "\n" + track.title + "\n" + track.lyrics;
}

text::OrderedJson trackWire(const Track& track, std::string_view baseURL) {
    text::OrderedJson j;
    j["id"] = track.id;
    j["title"] = track.title;
    j["genre"] = track.genre;
    j["length"] = formatLength(track.seconds);
    j["stream"] = fmt::format("{}/stream/{}.mp3", baseURL, track.id);
    j["style"] = track.style;
    j["seconds"] = track.seconds;
    j["plays"] = track.plays;
    j["created"] = formatUTC(track.created);
    return j;
}

text::OrderedJson trackRecord(const Track& track) {
    text::OrderedJson j;
    j["id"] = track.id;
    j["title"] = track.title;
    j["style"] = track.style;
    j["genre"] = track.genre;
    j["lyrics"] = track.lyrics;
    j["lang"] = track.lang;
    j["client"] = track.client;
    j["seconds"] = track.seconds;
    j["plays"] = track.plays;
    j["created"] = track.created;
    return j;
}

namespace {
// get<std::int64_t>() alone would truncate a fraction; the file is ours, so anything else is damage.
std::int64_t integerField(const text::Json& record, const char* key) {
    const auto& v = record.at(key);
    if (!v.is_number_integer()) throw std::invalid_argument(fmt::format("{} is not an integer", key));
    return v.get<std::int64_t>();
}
} // namespace

Track trackFromRecord(const text::Json& record) {
    Track t;
    t.id = integerField(record, "id");
    t.title = record.at("title").get<std::string>();
    t.style = record.at("style").get<std::string>();
    t.genre = record.at("genre").get<std::string>();
    t.lyrics = record.value("lyrics", std::string());
    t.lang = record.value("lang", std::string("en"));
    t.client = record.value("client", std::string());
    std::int64_t seconds = integerField(record, "seconds");
    if (t.id <= 0 || seconds <= 0 || seconds > 3600) throw std::invalid_argument("track out of range");
    t.seconds = static_cast<int>(seconds);
    t.plays = record.value("plays", std::int64_t{0});
    t.created = integerField(record, "created");
    return t;
}

} // namespace vt::refservice
