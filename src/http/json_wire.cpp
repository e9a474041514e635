#include "http/json_wire.hpp"

#include <cstdint>

namespace vt::http {

namespace {
// nlohmann writes "<", ">", "&" and U+2028/9 as they are; the wire form escapes them, so the page can
// never read markup or a line break out of a value. Replacing invalid UTF-8 happens in dump() itself.
std::string htmlSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Runs without a character to escape are copied whole; only the few escapes are written one by one.
    for (std::size_t i = text.find_first_of("<>&\xE2"); i != std::string::npos;
         i = text.find_first_of("<>&\xE2", i)) {
        out.append(text, from, i - from);
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
        from = ++i;
    }
    out.append(text, from, std::string::npos);
    return out;
}

template <typename J> std::string encode(const J& value, int indent) {
    // The characters escaped here only ever occur inside strings in JSON text, so a pass over the
    // output is exact.
    return htmlSafe(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}
} // namespace

std::string encodeJSON(const Json& value) {
    return encode(value, -1);
}
std::string encodeJSON(const OrderedJson& value) {
    return encode(value, -1);
}
std::string encodeJSONIndented(const Json& value) {
    return encode(value, 2);
}
std::string encodeJSONIndented(const OrderedJson& value) {
    return encode(value, 2);
}

std::string quoteGo(std::string_view text) {
    std::string out = "\"";
    static const char digits[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Decode one UTF-8 sequence; invalid bytes are written as \x escapes.
        std::uint32_t cp = 0;
        int len = 0;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        }
        bool valid = len > 0 && i + len <= text.size();
        for (int k = 1; valid && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(len);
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
            out.append(text.substr(i - static_cast<std::size_t>(len), static_cast<std::size_t>(len)));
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

} // namespace vt::http
