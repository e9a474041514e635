#include "bridge/json_reply.hpp"

namespace vt::bridge {

void writeJSON(http::ResponseWriter& w, int status, const http::Json& value) {
    writeJSONText(w, status, http::encodeJSON(value));
}

void writeJSON(http::ResponseWriter& w, int status, const http::OrderedJson& value) {
    writeJSONText(w, status, http::encodeJSON(value));
}

void writeJSONText(http::ResponseWriter& w, int status, std::string text) {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(status);
    text.push_back('\n');
    // The status has gone out; a failed write has nobody left to tell.
    w.write(text);
}

void writeJSONError(http::ResponseWriter& w, int status, std::string_view text) {
    writeJSON(w, status, http::Json{{"error", std::string(text)}});
}

} // namespace vt::bridge
