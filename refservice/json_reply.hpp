#pragma once
// The service's JSON replies: every answer, failures included ({"error": "..."}), goes through here.
#include "http/json_wire.hpp"
#include "http/message.hpp"

#include <string_view>

namespace vt::refservice {

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store", the status, the value in the
// wire form and one line feed.
void writeJSON(http::ResponseWriter& w, int status, const http::OrderedJson& value);
// {"error": text}
void writeJSONError(http::ResponseWriter& w, int status, std::string_view text);

} // namespace vt::refservice
