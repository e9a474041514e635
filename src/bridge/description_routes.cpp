// /native/descriptions: how each generated track was made ({"descriptions": {"<id>": {"title", "style",
// "lyrics", "genre", "lang", "duration"}}}), for the library's lyrics, its filter and "Make another".
// The page asks for it after each library listing, with the tag of the list it has.
#include "bridge/bridge.hpp"
#include "bridge/route_table.hpp"
#include "http/json_reply.hpp"
#include "store/description_tag.hpp"

namespace vt::bridge {

void handleDescriptions(Bridge& bridge, http::ResponseWriter& w, http::Request& r) {
    if (r.method != "GET" && r.method != "HEAD") {
        http::writeJSONError(w, 405, "method not allowed");
        return;
    }
    // A saved track with none here (the index lost, or the library rebuilt from a folder brought from
    // elsewhere) gets it back from its file's tag; each file is read once a run. The index alone names
    // them: the page has just listed the library, which checked every file.
    for (const store::libEntry& e : bridge.library.libEntries()) {
        if (bridge.descriptions.has(e.ID) || !bridge.descriptions.firstLook(e.ID)) continue;
        if (auto d = store::descriptionInFile(e.File, e.ID)) bridge.descriptions.adopt(e.ID, *d);
    }
    // The list runs to megabytes in a large library and the page asks after every listing: one it has
    // already is not sent again.
    const std::string tag = bridge.descriptions.tracksTag();
    w.header().set("ETag", tag);
    if (r.headers.get("If-None-Match") == tag) {
        w.header().set("Cache-Control", "no-store");
        w.writeHeader(304);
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
