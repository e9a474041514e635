#pragma once
// Strict, shallow reading of the store's JSON texts (library.json, settings.json, the settings body and
// the check-in reply). The text is parsed once without building a tree: the top value, the members of a
// top object, and the elements of a top array with the members of those that are objects. Deeper values
// are only noted by kind. Typed readers then apply the field rules: null leaves a field as it was, any
// other type than the field's is an error, an integer refuses a fraction, an exponent or a value out of
// range, and keys match their field in any letter case.
#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::text {

enum class JsonKind { Null, Bool, Integer, Number, Text, Array, Object };

// One value as the reader saw it. `Number` is any number that is not an integer within 64 signed bits.
struct JsonScalar {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::string text; // a text's value, or a number's literal
};

struct JsonMember {
    std::string key;
    JsonScalar value;
};
using JsonMembers = std::vector<JsonMember>;

struct JsonElement {
    JsonKind kind = JsonKind::Null;
    JsonMembers members; // when kind is Object
};

struct ShallowJson {
    JsonKind kind = JsonKind::Null;
    JsonMembers members;               // when the top value is an object
    std::vector<JsonElement> elements; // when the top value is an array
};

enum class JsonExtent {
    WholeText, // the text must hold exactly one value (white space around it allowed)
    FirstValue // the first value is read, anything after it is not looked at
};

// Parses the text; fails with the parser's error text when it is not JSON (an empty text included).
// Invalid UTF-8 inside texts is read as U+FFFD, one per bad byte, and so is a \u escape of half a
// surrogate pair.
platform::Result<ShallowJson> readShallowJson(std::string_view text, JsonExtent extent);

// Typed readers: true when the value was taken or was null (the target is then unchanged); false, with
// the target unchanged, for a value of another type.
bool readText(const JsonScalar& value, std::string& out);
bool readInt64(const JsonScalar& value, std::int64_t& out);
bool readBool(const JsonScalar& value, bool& out);

// Whether a member's key names a field: exactly, or in another letter case.
bool keyMatches(std::string_view key, std::string_view field);

// The decoder's error text for a value of the wrong type: "json: cannot decode string into settings.volume
// of type int64".
std::string jsonTypeError(const JsonScalar& value, std::string_view where, std::string_view type);
std::string jsonTypeError(JsonKind kind, std::string_view where, std::string_view type);

} // namespace vt::text
