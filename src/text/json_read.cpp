#include "text/json_read.hpp"

#include "text/utf8.hpp"

#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace vt::text {

namespace {

using nlohmann::json;

// The value of four hex digits at `at`, or -1.
int hexValue(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        char c = s[k];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// A \u escape of half a surrogate pair without its other half reads as U+FFFD, as invalid UTF-8 does,
// instead of failing the whole text.
void replaceLoneSurrogateEscapes(std::string& text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!inString || c == '"') {
            if (c == '"') inString = !inString;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) continue;
        if (text[i + 1] != 'u') {
            ++i; // the escaped character
            continue;
        }
        int v = hexValue(text, i + 2);
        bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
        if (high && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            int next = hexValue(text, i + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 11; // a whole pair
                continue;
            }
        }
        if (high || low) text.replace(i + 2, 4, "fffd");
        if (v >= 0) i += 5;
    }
}

// Builds a ShallowJson from the parser's events, keeping two levels and skipping what lies deeper.
class ShallowReader {
  public:
    ShallowJson doc;
    std::string error;

    bool null() { return scalar(JsonScalar{}); }
    bool boolean(bool value) {
        JsonScalar v{JsonKind::Bool};
        v.boolean = value;
        return scalar(std::move(v));
    }
    bool number_integer(json::number_integer_t value) {
        JsonScalar v{JsonKind::Integer};
        v.integer = value;
        v.text = std::to_string(value);
        return scalar(std::move(v));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (value <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return number_integer(static_cast<json::number_integer_t>(value));
        JsonScalar v{JsonKind::Number};
        v.text = std::to_string(value);
        return scalar(std::move(v));
    }
    bool number_float(json::number_float_t, const json::string_t& literal) {
        JsonScalar v{JsonKind::Number};
        v.text = literal;
        return scalar(std::move(v));
    }
    bool string(json::string_t& value) {
        JsonScalar v{JsonKind::Text};
        v.text = std::move(value);
        return scalar(std::move(v));
    }
    bool binary(json::binary_t&) { return true; } // never produced by the text parser
    bool start_object(std::size_t) { return open(JsonKind::Object); }
    bool start_array(std::size_t) { return open(JsonKind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (skip_ == 0) key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = ex.what();
        // Drop the library's bracketed error id; the rest says where and what.
        if (!error.empty() && error.front() == '[') {
            auto end = error.find("] ");
            if (end != std::string::npos) error.erase(0, end + 2);
        }
        return false;
    }

  private:
    int depth_ = 0;        // containers opened and kept: 1 = inside the top value, 2 = inside an element
    std::size_t skip_ = 0; // depth inside a container that is not kept

    // Where a value lands at the current depth.
    void place(JsonScalar value) {
        if (depth_ == 0) {
            doc.kind = value.kind;
        } else if (depth_ == 1 && doc.kind == JsonKind::Object) {
            doc.members.push_back({std::move(key_), std::move(value)});
        } else if (depth_ == 1) {
            doc.elements.push_back({value.kind, {}});
        } else {
            doc.elements.back().members.push_back({std::move(key_), std::move(value)});
        }
    }
    bool scalar(JsonScalar value) {
        if (skip_ == 0) place(std::move(value));
        return true;
    }
    bool open(JsonKind kind) {
        if (skip_ > 0) {
            ++skip_;
        } else if (depth_ == 0) {
            doc.kind = kind;
            depth_ = 1;
        } else if (depth_ == 1 && doc.kind == JsonKind::Array && kind == JsonKind::Object) {
            doc.elements.push_back({JsonKind::Object, {}});
            depth_ = 2;
        } else {
            place(JsonScalar{kind});
            skip_ = 1;
        }
        return true;
    }
    bool close() {
        if (skip_ > 0)
            --skip_;
        else
            --depth_;
        return true;
    }

    std::string key_;
};

std::string_view kindName(JsonKind kind) {
    switch (kind) {
    case JsonKind::Null:
        return "null";
    case JsonKind::Bool:
        return "bool";
    case JsonKind::Integer:
    case JsonKind::Number:
        return "number";
    case JsonKind::Text:
        return "string";
    case JsonKind::Array:
        return "array";
    case JsonKind::Object:
        return "object";
    }
    return "value";
}

} // namespace

platform::Result<ShallowJson> readShallowJson(std::string_view text, JsonExtent extent) {
    std::string clean = text::replaceInvalidUTF8(text, text::Utf8Replacement::EachByte);
    replaceLoneSurrogateEscapes(clean);
    ShallowReader reader;
    bool ok = false;
    try {
        ok = json::sax_parse(clean.begin(), clean.end(), &reader, json::input_format_t::json,
                             extent == JsonExtent::WholeText);
    } catch (const std::exception& ex) {
        reader.error = ex.what();
        ok = false;
    }
    if (!ok) return platform::Failure{reader.error.empty() ? "invalid JSON" : reader.error};
    return std::move(reader.doc);
}

bool readText(const JsonScalar& value, std::string& out) {
    if (value.kind == JsonKind::Null) return true;
    if (value.kind != JsonKind::Text) return false;
    out = value.text;
    return true;
}

bool readInt64(const JsonScalar& value, std::int64_t& out) {
    if (value.kind == JsonKind::Null) return true;
    if (value.kind != JsonKind::Integer) return false;
    out = value.integer;
    return true;
}

bool readBool(const JsonScalar& value, bool& out) {
    if (value.kind == JsonKind::Null) return true;
    if (value.kind != JsonKind::Bool) return false;
    out = value.boolean;
    return true;
}

bool keyMatches(std::string_view key, std::string_view field) {
    if (key.size() != field.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char a = key[i], b = field[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string jsonTypeError(const JsonScalar& value, std::string_view where, std::string_view type) {
    if (value.kind == JsonKind::Integer || value.kind == JsonKind::Number)
        return fmt::format("json: cannot decode number {} into {} of type {}", value.text, where, type);
    return jsonTypeError(value.kind, where, type);
}

std::string jsonTypeError(JsonKind kind, std::string_view where, std::string_view type) {
    return fmt::format("json: cannot decode {} into {} of type {}", kindName(kind), where, type);
}

} // namespace vt::text
