// /native/saves: the bridge's save jobs (save_jobs.hpp). POST queues tracks ({"tracks":[{"id","title",
// "genre","length"}, ...]}), DELETE cancels one (?id=) or all, GET lists them; a GET that accepts
// "text/event-stream" gets the list and then every change as it happens, over its one connection.
#include "bridge/bridge.hpp"
#include "bridge/route_table.hpp"
#include "bridge/track_id.hpp"
#include "http/json_reply.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Ten thousand tracks with long titles fit; what lies beyond is never read.
constexpr std::size_t ordersBodyLimit = 4 * 1024 * 1024;
// A stream's events come at most this often: changes in between go out together.
constexpr std::chrono::milliseconds eventInterval{20};
// How long a stream waits for a change before it looks whether its page is still there.
constexpr std::chrono::milliseconds peerCheck{250};
// A comment line this often when nothing changes, so a page gone without a word is found by the write.
constexpr std::chrono::seconds keepAlive{15};

// A field of an order: a text, or a number written as text; anything else is refused.
std::optional<std::string> orderField(const text::Json& track, const char* key) {
    auto found = track.find(key);
    if (found == track.end() || found->is_null()) return std::string();
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number()) return found->dump();
    return std::nullopt;
}

// The orders of a POST body, or the reason it is refused.
platform::Result<std::vector<SaveOrder>> readOrders(const std::optional<std::string>& body) {
    if (!body) return platform::Failure{"unreadable body"};
    text::Json parsed = text::Json::parse(*body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("tracks") || !parsed["tracks"].is_array())
        return platform::Failure{"bad json: want {\"tracks\":[...]}"};
    std::vector<SaveOrder> orders;
    for (const text::Json& track : parsed["tracks"]) {
        if (!track.is_object()) return platform::Failure{"bad json: a track is not an object"};
        auto id = orderField(track, "id");
        auto title = orderField(track, "title");
        auto genre = orderField(track, "genre");
        auto length = orderField(track, "length");
        if (!id || !title || !genre || !length) return platform::Failure{"bad json: a field is not a text"};
        if (id->empty()) return platform::Failure{"id required"};
        if (std::string fault = trackIdFault(*id); !fault.empty()) return platform::Failure{fault};
        orders.push_back(SaveOrder{*id, *title, *genre, *length});
    }
    return orders;
}

std::string eventOf(const std::vector<text::Json>& jobs) {
    return "data: " + text::encodeJSON(text::Json{{"saves", jobs}}) + "\n\n";
}

void streamChanges(SaveJobs& jobs, http::ResponseWriter& w) {
    w.header().set("Content-Type", "text/event-stream; charset=utf-8");
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(200);
    SaveJobs::Changes all = jobs.changesSince(0);
    if (!w.write(eventOf(all.jobs)) || !w.flush()) return;
    std::uint64_t seen = all.mark;
    auto lastEvent = Clock::now();
    for (;;) {
        jobs.waitForChange(seen, peerCheck);
        if (w.peerClosed()) return;
        const auto sinceLast = Clock::now() - lastEvent;
        SaveJobs::Changes changes = jobs.changesSince(seen);
        if (changes.jobs.empty()) {
            if (sinceLast >= keepAlive) {
                if (!w.write(": still here\n\n") || !w.flush()) return;
                lastEvent = Clock::now();
            }
            continue;
        }
        if (sinceLast < eventInterval) {
            std::this_thread::sleep_for(eventInterval - sinceLast);
            changes = jobs.changesSince(seen);
        }
        if (!w.write(eventOf(changes.jobs)) || !w.flush()) return;
        seen = changes.mark;
        lastEvent = Clock::now();
    }
}

} // namespace

void handleSaves(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    if (r.method == "POST") {
        auto orders = readOrders(r.readBody(ordersBodyLimit));
        if (!orders) {
            http::writeJSONError(w, 400, orders.error());
            return;
        }
        http::writeJSON(w, 200, text::Json{{"saves", bridge.saveJobs.submit(*orders)}});
        return;
    }
    if (r.method == "DELETE") {
        const std::size_t cancelled =
            r.hasQuery("id") ? (bridge.saveJobs.cancel(r.query("id")) ? 1 : 0) : bridge.saveJobs.cancelAll();
        http::writeJSON(w, 200, text::Json{{"cancelled", cancelled}});
        return;
    }
    if (r.method != "GET" && r.method != "HEAD") {
        http::writeJSONError(w, 405, "method not allowed");
        return;
    }
    if (http::acceptsMediaType(r, "text/event-stream")) {
        streamChanges(bridge.saveJobs, w);
        return;
    }
    http::writeJSON(w, 200, text::Json{{"saves", bridge.saveJobs.changesSince(0).jobs}});
}

} // namespace vt::bridge
