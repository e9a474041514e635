// The generation queue's route: the page keeps its jobs here so that a restart finds them again.
#include "bridge/bridge.hpp"
#include "bridge/request_body.hpp"
#include "bridge/route_table.hpp"
#include "http/json_reply.hpp"
#include "store/job_queue.hpp"

#include <optional>
#include <string>

namespace vt::bridge {

namespace {
// Fifty jobs with their tracks and descriptions (lyrics of up to 20,000 bytes each) fit twice over; what
// lies beyond is never read.
constexpr std::size_t queueBodyLimit = 4 * 1024 * 1024;
} // namespace

void handleQueue(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    if (r.method == "POST") {
        std::optional<text::OrderedJson> jobs =
            decodedBody(r, w, queueBodyLimit, "bad json: too large",
                        [](std::string_view body) -> platform::Result<text::OrderedJson> {
                            platform::Result<text::OrderedJson> decoded = store::decodeQueueBody(body);
                            if (!decoded) return platform::Failure{"bad json: " + decoded.error()};
                            return std::move(*decoded);
                        });
        if (!jobs) return;
        if (platform::Result<void> saved = bridge.queue.queueSave(*jobs); !saved) {
            http::writeJSONError(w, 500, saved.error());
            return;
        }
        text::OrderedJson reply = text::OrderedJson::object();
        reply["jobs"] = std::move(*jobs);
        http::writeJSON(w, 200, reply);
        return;
    }
    store::queueRead got = bridge.queue.queueLoad();
    text::OrderedJson reply = text::OrderedJson::object();
    reply["jobs"] = std::move(got.jobs);
    if (got.setAside) reply["setAside"] = true;
    http::writeJSON(w, 200, reply);
}

} // namespace vt::bridge
