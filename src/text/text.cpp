#include "text/text.hpp"

#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vt::text {

namespace {

// The UTF-8 forms of every white-space code point. A lead byte always starts a rune of its own, so
// matching these byte sequences at an end is the same as decoding the rune found there.
constexpr std::array<std::string_view, 25> unicodeSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

} // namespace

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimChars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string_view trimUnicodeSpace(std::string_view text) {
    for (bool more = true; more;) {
        more = false;
        for (std::string_view ws : unicodeSpace) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                more = true;
            }
        }
    }
    for (bool more = true; more;) {
        more = false;
        for (std::string_view ws : unicodeSpace) {
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                more = true;
            }
        }
    }
    return text;
}

bool isControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool holdsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceAt(text, i);
        if (length > 0 && isControlCharacter(decodeUTF8(text.substr(i, length)))) return true;
        i += std::max<std::size_t>(length, 1);
    }
    return false;
}

} // namespace vt::text
