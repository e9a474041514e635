#pragma once
// The one JSON encoder of the program: keys of records in declared order (ordered_json), of maps sorted
// (std::map / nlohmann::json), "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
// Trees go through encodeJSON; large replies and files are streamed through JsonWriter without one. Both
// write strings through appendJSONString, so every text is escaped by the same code.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::text {

using Json = nlohmann::json;                // objects keep keys sorted
using OrderedJson = nlohmann::ordered_json; // objects keep insertion order

// Compact form, no line feed.
std::string encodeJSON(const Json& value);
std::string encodeJSON(const OrderedJson& value);
// Two-space indent, no final line feed; "[]" / "{}" when empty.
std::string encodeJSONIndented(const Json& value);
std::string encodeJSONIndented(const OrderedJson& value);

// Appends `text` as a JSON string, quotes included: the usual backslash escapes ("\n", "\u001f"), the
// markup characters and U+2028/9 as \u escapes, each invalid UTF-8 sequence as one U+FFFD.
void appendJSONString(std::string& out, std::string_view text);

// Writes one JSON value onto the end of a string as its parts are given, in the same bytes encodeJSON
// (compact) or encodeJSONIndented (indented) would give for the same tree. The caller keeps the calls
// well nested: inside an object, key() comes before each member's value.
class JsonWriter {
  public:
    enum class Layout { Compact, Indented };
    explicit JsonWriter(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t number);
    JsonWriter& unsignedInteger(std::uint64_t number);
    JsonWriter& floating(double number); // shortest form, "120" not "120.0"; "null" when not finite
    JsonWriter& boolean(bool value);
    JsonWriter& null();

  private:
    void beforeValue();    // the separator, line break and indent a new value or key needs
    void open(char brace); // "{" or "["
    void close(char brace);

    std::string& out_;
    Layout layout_;
    std::vector<bool> hasMembers_; // one per open object or array
    bool afterKey_ = false;        // the next value belongs to the key just written
};

// Go-style text verbs used by messages: %q quotes with backslash escapes.
std::string quoteGo(std::string_view text);

} // namespace vt::text
