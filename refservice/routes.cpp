#include "refservice/routes.hpp"

#include "http/json_reply.hpp"
#include "http/serve_content.hpp"
#include "platform/files.hpp"
#include "refservice/generate_request.hpp"
#include "refservice/service.hpp"
#include "refservice/track_query.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <initializer_list>
#include <thread>

namespace vt::refservice {

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;

// True when the method is one of `allowed`; otherwise answers 405.
bool allowMethods(http::ResponseWriter& w, const http::Request& r,
                  std::initializer_list<std::string_view> allowed) {
    std::string list;
    for (auto m : allowed) {
        if (r.method == m) return true;
        list += list.empty() ? std::string(m) : ", " + std::string(m);
    }
    w.header().set("Allow", list);
    http::writeJSONError(w, 405, "method not allowed");
    return false;
}

// The body, or std::nullopt after answering 400 (unreadable) or 413 (too large).
std::optional<std::string> readBody(http::ResponseWriter& w, http::Request& r) {
    auto body = r.readBody(kMaxBody + 1);
    if (!body) {
        http::writeJSONError(w, 400, "could not read the request body");
        return std::nullopt;
    }
    if (body->size() > kMaxBody) {
        http::writeJSONError(w, 413, "request body too large");
        return std::nullopt;
    }
    return body;
}

// A track id: decimal digits only, no sign, no leading zero, within range.
std::optional<std::int64_t> parseId(std::string_view text) {
    if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return id;
}

// Sends a whole file from its first byte: at `rate` bytes per second when set, a piece every 50 ms, each
// flushed at once (a slow network as a client's progress display sees it); cut after `cutAfter` bytes
// when set, the connection then ending short of the stated length (a network that drops). Ends early
// when the client goes away.
void sendWhole(http::ResponseWriter& w, platform::File& file, std::uint64_t size, int rate,
               std::uint64_t cutAfter, bool ranges) {
    constexpr auto tick = std::chrono::milliseconds(50);
    const std::size_t piece =
        rate > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(rate) / 20) : 64 * 1024;
    w.header().set("Content-Type", "audio/mpeg");
    w.header().set("Content-Length", std::to_string(size));
    if (ranges) w.header().set("Accept-Ranges", "bytes");
    w.writeHeader(200);
    w.flush();
    const std::uint64_t end = cutAfter > 0 ? std::min(size, cutAfter) : size;
    std::string buffer(piece, '\0');
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t sent = 0; sent < end;) {
        auto got = file.readAt(sent, buffer.data(),
                               static_cast<std::size_t>(std::min<std::uint64_t>(piece, end - sent)));
        if (!got || *got == 0) return;
        if (!w.write(std::string_view(buffer.data(), *got)) || !w.flush()) return;
        sent += *got;
        if (rate <= 0) continue;
        next += tick;
        std::this_thread::sleep_until(next);
    }
}

// A header's text fit for a log line: control characters shown as "?".
std::string loggable(std::string_view text) {
    std::string out(text.substr(0, 200));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Sends the track's MP3, made first when it is not there yet.
void serveTrackAudio(Service& s, http::ResponseWriter& w, const http::Request& r, std::string_view idText,
                     bool download) {
    auto id = parseId(idText);
    auto track = id ? s.catalogue().find(*id) : std::nullopt;
    if (!track) {
        http::writeJSONError(w, 404, "track not found");
        return;
    }
    std::string path = s.audio().ensure(*track);
    platform::File file = platform::File::openRead(path);
    auto info = file.isOpen() ? file.info() : std::nullopt;
    if (!info) throw std::runtime_error("audio file unreadable");

    // A player asks again for each seek; only a request from the start counts as a play.
    std::string range = r.headers.get("Range");
    if (r.method == "GET" && (range.empty() || range.starts_with("bytes=0-")))
        s.catalogue().countPlay(track->id);
    if (download)
        w.header().set("Content-Disposition",
                       fmt::format("attachment; filename=\"veltrino-{}.mp3\"", track->id));
    w.header().set("Cache-Control", "public, max-age=3600");
    if (!download) {
        http::serveFile(w, r, file, static_cast<std::uint64_t>(info->size), info->modTime, "audio/mpeg");
        return;
    }
    const ServiceConfig& c = s.config();
    // One line per download, with the part asked for: a client's resume shows here.
    s.say(fmt::format("download {} {}", track->id, range.empty() ? "from the start" : loggable(range)));
    if (std::find(c.refusedDownloads.begin(), c.refusedDownloads.end(), track->id) !=
        c.refusedDownloads.end()) {
        http::writeJSONError(w, 500, "download refused");
        return;
    }
    const bool whole = range.empty() || !c.downloadRanges;
    if (r.method == "GET" && whole && (c.downloadRate > 0 || c.cutDownloadsAfter > 0 || !c.downloadRanges)) {
        sendWhole(w, file, static_cast<std::uint64_t>(info->size), c.downloadRate,
                  static_cast<std::uint64_t>(c.cutDownloadsAfter), c.downloadRanges);
        return;
    }
    http::serveFile(w, r, file, static_cast<std::uint64_t>(info->size), info->modTime, "audio/mpeg");
}

void handleRoot(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (r.path != "/") {
        http::writeJSONError(w, 404, "not found");
        return;
    }
    if (!allowMethods(w, r, {"GET"})) return;
    text::OrderedJson j;
    j["service"] = "veltrino-service";
    j["tracks"] = s.catalogue().query(TrackQuery{}).total;
    http::writeJSON(w, 200, j);
}

void handleTracks(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"GET"})) return;
    auto parsed = parseTrackQuery(r.rawQuery);
    if (!parsed.query) {
        http::writeJSONError(w, 400, parsed.error);
        return;
    }
    TrackPage page = s.catalogue().query(*parsed.query);
    text::OrderedJson j;
    j["total"] = page.total;
    j["tracks"] = text::OrderedJson::array();
    for (const auto& t : page.tracks)
        j["tracks"].push_back(trackWire(t, s.config().baseURL));
    http::writeJSON(w, 200, j);
}

void handleGenres(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"GET"})) return;
    text::OrderedJson j;
    j["genres"] = text::OrderedJson::array();
    for (const auto& [genre, count] : s.catalogue().genres()) {
        text::OrderedJson g;
        g["genre"] = genre;
        g["count"] = count;
        j["genres"].push_back(g);
    }
    http::writeJSON(w, 200, j);
}

void handleStats(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"GET"})) return;
    text::OrderedJson j;
    j["engine"] = "online";
    j["queue"] = s.jobs().waiting();
    j["tracks"] = s.catalogue().query(TrackQuery{}).total;
    http::writeJSON(w, 200, j);
}

void handleGenerate(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"POST"})) return;
    auto body = readBody(w, r);
    if (!body) return;
    auto parsed = parseGenerateRequest(*body);
    if (!parsed.request) {
        http::writeJSONError(w, 400, parsed.error);
        return;
    }
    std::string summary =
        fmt::format("job queued: {} ({}, {} s, {}, client {})", text::quoteGo(parsed.request->title),
                    parsed.request->genre, parsed.request->duration, parsed.request->lang,
                    text::quoteGo(parsed.request->client));
    auto job = s.jobs().submit(std::move(*parsed.request));
    if (job.token.empty()) {
        http::writeJSONError(w, 503, job.error);
        return;
    }
    s.say(summary);
    text::OrderedJson j;
    j["token"] = job.token;
    j["status"] = "queued";
    j["queue_position"] = job.queuePosition;
    http::writeJSON(w, 200, j);
}

void handleJob(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"GET"})) return;
    std::string token = r.path.substr(std::string_view("/api/job/").size());
    auto state = token.empty() || token.find('/') != std::string::npos ? std::nullopt : s.jobs().state(token);
    if (!state) {
        http::writeJSONError(w, 404, "unknown job");
        return;
    }
    text::OrderedJson j;
    j["token"] = token;
    j["status"] = jobStatusText(state->status);
    j["queue_position"] = state->queuePosition;
    if (state->track) j["track"] = trackWire(*state->track, s.config().baseURL);
    if (state->status == JobStatus::Error)
        j["error"] = state->error.empty() ? "generation failed" : state->error;
    http::writeJSON(w, 200, j);
}

void handleCheckin(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"POST"})) return;
    auto body = readBody(w, r);
    if (!body) return;
    auto checkin = parseCheckin(*body);
    if (!checkin) {
        http::writeJSONError(w, 400, "body must be a JSON object");
        return;
    }
    checkin->at = s.now();
    s.say(fmt::format("checkin install_id={} os={} saved={} version={}", text::quoteGo(checkin->installId),
                      text::quoteGo(checkin->os), checkin->saved ? std::to_string(*checkin->saved) : "?",
                      text::quoteGo(checkin->version)));
    s.checkins().record(std::move(*checkin));
    text::OrderedJson j;
    j["latest"] = s.config().latest;
    j["url"] = s.config().url;
    j["notes"] = s.config().notes;
    http::writeJSON(w, 200, j);
}

void handleCheckins(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"GET"})) return;
    auto list = s.checkins().list();
    text::OrderedJson j;
    j["count"] = list.size();
    j["checkins"] = text::OrderedJson::array();
    for (const auto& c : list)
        j["checkins"].push_back(checkinWire(c));
    http::writeJSON(w, 200, j);
}

void handleStream(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"GET", "HEAD"})) return;
    std::string_view name = std::string_view(r.path).substr(std::string_view("/stream/").size());
    if (!name.ends_with(".mp3")) {
        http::writeJSONError(w, 404, "track not found");
        return;
    }
    name.remove_suffix(4);
    serveTrackAudio(s, w, r, name, false);
}

void handleDownload(Service& s, http::ResponseWriter& w, http::Request& r) {
    if (!allowMethods(w, r, {"GET", "HEAD"})) return;
    serveTrackAudio(s, w, r, std::string_view(r.path).substr(std::string_view("/dl/").size()), true);
}

} // namespace

void addRoutes(http::Mux& mux, Service& s) {
    auto bind = [&s](void (*h)(Service&, http::ResponseWriter&, http::Request&)) {
        return [&s, h](http::ResponseWriter& w, http::Request& r) { h(s, w, r); };
    };
    mux.handle("/", bind(handleRoot));
    mux.handle("/api/tracks", bind(handleTracks));
    mux.handle("/api/genres", bind(handleGenres));
    mux.handle("/api/stats", bind(handleStats));
    mux.handle("/api/generate", bind(handleGenerate));
    mux.handle("/api/job/", bind(handleJob));
    mux.handle("/api/checkin", bind(handleCheckin));
    mux.handle("/api/checkins", bind(handleCheckins));
    mux.handle("/stream/", bind(handleStream));
    mux.handle("/dl/", bind(handleDownload));
}

} // namespace vt::refservice
