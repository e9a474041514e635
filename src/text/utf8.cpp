#include "text/utf8.hpp"

#include <cstdint>

namespace vt::text {

std::size_t utf8SequenceAt(std::string_view text, std::size_t i, std::size_t& brokenPart) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    std::size_t need;          // continuation bytes after the lead
    unsigned char low = 0x80;  // the first continuation's range, narrowed where shorter forms,
    unsigned char high = 0xBF; // surrogates or code points past U+10FFFF would follow
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        brokenPart = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size()) {
            brokenPart = text.size() - i;
            return 0;
        }
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if (c < low || c > high) {
            brokenPart = k;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
    std::size_t brokenPart = 0;
    return utf8SequenceAt(text, i, brokenPart);
}

char32_t decodeUTF8(std::string_view sequence) {
    const unsigned char lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    // The lead keeps 5, 4 or 3 bits for sequences of 2, 3 or 4 bytes; each continuation 6.
    char32_t cp = lead & (0x7F >> sequence.size());
    for (std::size_t k = 1; k < sequence.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    return cp;
}

void appendUTF8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    const auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

std::string replaceInvalidUTF8(std::string_view text, Utf8Replacement rule) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t brokenPart = 0;
        const std::size_t n = utf8SequenceAt(text, i, brokenPart);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            i += rule == Utf8Replacement::EachByte ? 1 : brokenPart;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace vt::text
