#pragma once
// The JSON reply convention of every /native/ route and every bridge error.
#include "http/json_wire.hpp"
#include "http/message.hpp"

#include <string>
#include <string_view>

namespace vt::bridge {

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store", the status, the value in the
// wire form and one line feed.
void writeJSON(http::ResponseWriter& w, int status, const http::Json& value);
void writeJSON(http::ResponseWriter& w, int status, const http::OrderedJson& value);
// The same reply for a value already encoded in the wire form (without the line feed, which is added).
void writeJSONText(http::ResponseWriter& w, int status, std::string text);
// {"error": text}
void writeJSONError(http::ResponseWriter& w, int status, std::string_view text);

} // namespace vt::bridge
