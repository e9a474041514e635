#include "text/json_wire.hpp"

#include "text/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vt::text {

namespace {

// Bytes copied as they are; the others are escaped (ASCII) or checked as UTF-8 (the rest).
constexpr bool isPlain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int c = 0; c < 256; ++c)
            plain[c] = isPlain(static_cast<unsigned char>(c));
    }
};
constexpr PlainTable plainBytes;

constexpr char hexDigits[] = "0123456789abcdef";

void appendASCIIEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        // Other control characters, and the markup characters the page must never read as markup.
        char escape[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 15]};
        out.append(escape, sizeof escape);
    }
}

// A finite double as encoders of doubles commonly write it: the shortest digits that read back as the
// same value, laid out plainly ("120", "0.000001", "123456789012345680000", "-0"), or with an exponent
// below 1e-6 and from 1e21 on, its sign always written and at least one digit ("1e+21", "1e-7",
// "1.5e-10").
void appendShortestNumber(std::string& out, double number) {
    char buffer[32]; // "-d.ddddddddddddddddde-308" at the longest
    const char* sci = buffer;
    const char* sciEnd =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
    const char* e = std::find(sci, sciEnd, 'e'); // then the sign and two or three digits
    const double magnitude = std::fabs(number);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        const char* exponentDigits = e + 2;
        if (sciEnd - exponentDigits == 2 && *exponentDigits == '0') ++exponentDigits; // "e-07" to "e-7"
        out.append(sci, e + 2);
        out.append(exponentDigits, sciEnd);
        return;
    }
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, sciEnd, exponent);
    std::string digits;
    for (const char* p = sci; p != e; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    if (std::signbit(number)) out.push_back('-');
    const int point = exponent + 1; // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
}

template <typename J> void writeTree(JsonWriter& w, const J& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object:
        w.beginObject();
        for (auto it = value.begin(); it != value.end(); ++it) {
            w.key(it.key());
            writeTree(w, it.value());
        }
        w.endObject();
        return;
    case nlohmann::json::value_t::array:
        w.beginArray();
        for (const auto& element : value)
            writeTree(w, element);
        w.endArray();
        return;
    case nlohmann::json::value_t::string:
        w.string(value.template get_ref<const typename J::string_t&>());
        return;
    case nlohmann::json::value_t::boolean:
        w.boolean(value.template get<bool>());
        return;
    case nlohmann::json::value_t::number_integer:
        w.integer(value.template get<std::int64_t>());
        return;
    case nlohmann::json::value_t::number_unsigned:
        w.unsignedInteger(value.template get<std::uint64_t>());
        return;
    case nlohmann::json::value_t::number_float:
        w.floating(value.template get<double>());
        return;
    case nlohmann::json::value_t::null:
        w.null();
        return;
    default:
        // Binary and discarded values never come out of a parse or a handler: they have no JSON text.
        throw std::invalid_argument("a binary or discarded JSON value cannot be encoded");
    }
}

template <typename J> std::string encode(const J& value, JsonWriter::Layout layout) {
    std::string out;
    JsonWriter w(out, layout);
    writeTree(w, value);
    return out;
}

} // namespace

void appendJSONString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t from = 0; // start of the run not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (plainBytes.plain[c]) {
            ++i;
            continue;
        }
        out.append(text.data() + from, i - from);
        if (c < 0x80) {
            appendASCIIEscape(out, c);
            ++i;
        } else {
            std::size_t brokenPart = 0;
            std::size_t len = utf8SequenceAt(text, i, brokenPart);
            if (len == 0) {
                out += "\xEF\xBF\xBD"; // one for each broken part, as browsers read it
                i += brokenPart;
            } else {
                // U+2028 and U+2029 end a line in a script; the page reads replies as script values.
                if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(text[i + 2]) | 1) == 0xA9)
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                else
                    out.append(text.data() + i, len);
                i += len;
            }
        }
        from = i;
    }
    out.append(text.data() + from, text.size() - from);
    out.push_back('"');
}

void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasMembers_.empty()) return; // the value at the top
    if (hasMembers_.back()) out_.push_back(',');
    hasMembers_.back() = true;
    if (layout_ == Layout::Indented) {
        out_.push_back('\n');
        out_.append(2 * hasMembers_.size(), ' ');
    }
}

void JsonWriter::open(char brace) {
    beforeValue();
    out_.push_back(brace);
    hasMembers_.push_back(false);
}

void JsonWriter::close(char brace) {
    const bool any = hasMembers_.back();
    hasMembers_.pop_back();
    // An empty object or array stays on one line: "{}" / "[]".
    if (any && layout_ == Layout::Indented) {
        out_.push_back('\n');
        out_.append(2 * hasMembers_.size(), ' ');
    }
    out_.push_back(brace);
}

JsonWriter& JsonWriter::beginObject() {
    open('{');
    return *this;
}
JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}
JsonWriter& JsonWriter::beginArray() {
    open('[');
    return *this;
}
JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendJSONString(out_, name);
    out_ += layout_ == Layout::Indented ? ": " : ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beforeValue();
    appendJSONString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t number) {
    beforeValue();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_.append(digits, end);
    return *this;
}

JsonWriter& JsonWriter::unsignedInteger(std::uint64_t number) {
    beforeValue();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_.append(digits, end);
    return *this;
}

JsonWriter& JsonWriter::floating(double number) {
    beforeValue();
    // JSON has no text for NaN and the infinities.
    if (std::isfinite(number))
        appendShortestNumber(out_, number);
    else
        out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

std::string encodeJSON(const Json& value) {
    return encode(value, JsonWriter::Layout::Compact);
}
std::string encodeJSON(const OrderedJson& value) {
    return encode(value, JsonWriter::Layout::Compact);
}
std::string encodeJSONIndented(const Json& value) {
    return encode(value, JsonWriter::Layout::Indented);
}
std::string encodeJSONIndented(const OrderedJson& value) {
    return encode(value, JsonWriter::Layout::Indented);
}

std::string quoteGo(std::string_view text) {
    std::string out = "\"";
    static const char digits[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Each byte outside a well-formed sequence is written as a \x escape.
        const std::size_t len = utf8SequenceAt(text, i);
        if (len == 0) {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
            ++i;
            continue;
        }
        const char32_t cp = decodeUTF8(text.substr(i, len));
        i += len;
        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\a':
            out += "\\a";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\v':
            out += "\\v";
            continue;
        default:
            break;
        }
        bool printable = cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) && cp != 0xAD &&
                         !(cp >= 0x2028 && cp <= 0x2029) && cp != 0xFEFF;
        if (printable) {
            out.append(text.substr(i - len, len));
        } else if (cp < 0x80) {
            out += "\\x";
            out.push_back(digits[cp >> 4]);
            out.push_back(digits[cp & 15]);
        } else if (cp < 0x10000) {
            out += "\\u";
            for (int s = 12; s >= 0; s -= 4)
                out.push_back(digits[(cp >> s) & 15]);
        } else {
            out += "\\U";
            for (int s = 28; s >= 0; s -= 4)
                out.push_back(digits[(cp >> s) & 15]);
        }
    }
    out += "\"";
    return out;
}

} // namespace vt::text
