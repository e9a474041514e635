#include "http/json_reply.hpp"

#include <exception>

namespace vt::http {

void writeJSON(ResponseWriter& w, int status, const text::Json& value) {
    writeJSONText(w, status, text::encodeJSON(value));
}

void writeJSON(ResponseWriter& w, int status, const text::OrderedJson& value) {
    writeJSONText(w, status, text::encodeJSON(value));
}

void writeJSONText(ResponseWriter& w, int status, std::string text) {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.header().set("Cache-Control", "no-store");
    text.push_back('\n');
    w.header().set("Content-Length", std::to_string(text.size()));
    w.writeHeader(status);
    // The status has gone out; a failed write has nobody left to tell.
    w.write(text);
}

void writeJSONError(ResponseWriter& w, int status, std::string_view text) {
    writeJSON(w, status, text::Json{{"error", std::string(text)}});
}

Handler answerFailuresAsJSON(Handler handler) {
    return [handler = std::move(handler)](ResponseWriter& w, Request& r) {
        try {
            handler(w, r);
        } catch (const std::exception& failure) {
            if (w.status() != 0) throw;
            writeJSONError(w, 500, failure.what());
        } catch (...) {
            if (w.status() != 0) throw;
            writeJSONError(w, 500, "internal error");
        }
    };
}

} // namespace vt::http
