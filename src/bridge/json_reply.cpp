#include "bridge/json_reply.hpp"

namespace vt::bridge {

namespace {
template <typename J> void write(http::ResponseWriter& w, int status, const J& value) {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(status);
    // The status has gone out; a failed write has nobody left to tell.
    w.write(http::encodeJSON(value) + "\n");
}
} // namespace

void writeJSON(http::ResponseWriter& w, int status, const http::Json& value) {
    write(w, status, value);
}

void writeJSON(http::ResponseWriter& w, int status, const http::OrderedJson& value) {
    write(w, status, value);
}

void writeJSONError(http::ResponseWriter& w, int status, std::string_view text) {
    writeJSON(w, status, http::Json{{"error", std::string(text)}});
}

} // namespace vt::bridge
