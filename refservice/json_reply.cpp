#include "refservice/json_reply.hpp"

#include <string>

namespace vt::refservice {

void writeJSON(http::ResponseWriter& w, int status, const http::OrderedJson& value) {
    std::string body = http::encodeJSON(value) + "\n";
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.header().set("Cache-Control", "no-store");
    w.header().set("Content-Length", std::to_string(body.size()));
    w.writeHeader(status);
    w.write(body);
}

void writeJSONError(http::ResponseWriter& w, int status, std::string_view text) {
    http::OrderedJson j;
    j["error"] = std::string(text);
    writeJSON(w, status, j);
}

} // namespace vt::refservice
