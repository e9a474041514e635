// /native/descriptions: how each generated track was made ({"descriptions": {"<id>": {"title", "style",
// "lyrics", "genre", "lang", "duration"}}}), for the library's lyrics, its filter and "Make another".
#include "bridge/bridge.hpp"
#include "bridge/route_table.hpp"
#include "http/json_reply.hpp"

namespace vt::bridge {

void handleDescriptions(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    if (r.method != "GET" && r.method != "HEAD") {
        http::writeJSONError(w, 405, "method not allowed");
        return;
    }
    text::OrderedJson byId = text::OrderedJson::object();
    for (const auto& [id, d] : bridge.descriptions.tracks())
        byId[id] = store::descriptionJSON(d);
    text::OrderedJson reply = text::OrderedJson::object();
    reply["descriptions"] = std::move(byId);
    http::writeJSON(w, 200, reply);
}

} // namespace vt::bridge
