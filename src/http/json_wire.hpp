#pragma once
// The one JSON encoder of the program: keys of records in declared order (ordered_json), of maps sorted
// (std::map / nlohmann::json), "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
#include <nlohmann/json.hpp>
#include <string>

namespace vt::http {

using Json = nlohmann::json;                // objects keep keys sorted
using OrderedJson = nlohmann::ordered_json; // objects keep insertion order

// Compact form, no line feed.
std::string encodeJSON(const Json& value);
std::string encodeJSON(const OrderedJson& value);
// Two-space indent, no final line feed; "[]" / "{}" when empty.
std::string encodeJSONIndented(const Json& value);
std::string encodeJSONIndented(const OrderedJson& value);

// Go-style text verbs used by messages: %q quotes with backslash escapes.
std::string quoteGo(std::string_view text);

} // namespace vt::http
