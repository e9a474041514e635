#pragma once
// The JSON reply convention of the bridge's /native/ routes and errors and of the reference service:
// one helper for both.
#include "http/message.hpp"
#include "text/json_wire.hpp"

#include <string>
#include <string_view>

namespace vt::http {

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store", Content-Length, the status,
// the value in the wire form and one line feed.
void writeJSON(ResponseWriter& w, int status, const text::Json& value);
void writeJSON(ResponseWriter& w, int status, const text::OrderedJson& value);
// The same reply for a value already encoded in the wire form (without the line feed, which is added).
void writeJSONText(ResponseWriter& w, int status, std::string text);
// {"error": text}
void writeJSONError(ResponseWriter& w, int status, std::string_view text);

// The handler, except that an exception it lets out before its reply has begun is answered 500
// {"error": the exception's text} (or "internal error"), as the page reads every failure. Once the reply
// has begun nothing more can be said: the exception goes on to the server, which ends the reply.
Handler answerFailuresAsJSON(Handler handler);

} // namespace vt::http
