#include "bridge/file_name.hpp"

#include <array>

namespace vt::bridge {

namespace {

constexpr std::size_t maxStemBytes = 60;

// The UTF-8 forms of every white-space code point (ASCII tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). A lead byte always starts a rune of
// its own, so matching these byte sequences at an end is the same as decoding the rune found there.
constexpr std::array<std::string_view, 25> whiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view trimWhiteSpace(std::string_view s) {
    for (bool more = true; more;) {
        more = false;
        for (std::string_view ws : whiteSpace) {
            if (s.starts_with(ws)) {
                s.remove_prefix(ws.size());
                more = true;
            }
        }
    }
    for (bool more = true; more;) {
        more = false;
        for (std::string_view ws : whiteSpace) {
            if (s.ends_with(ws)) {
                s.remove_suffix(ws.size());
                more = true;
            }
        }
    }
    return s;
}

bool forbidden(char c) {
    return std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

} // namespace

std::string safeFileName(std::string_view title) {
    std::string kept;
    for (char c : trimWhiteSpace(title)) {
        if (forbidden(c)) continue;
        kept.push_back(c == ' ' ? '-' : c);
    }

    // Each pass turns every "--" into "-", left to right; repeated until no two hyphens touch.
    while (kept.find("--") != std::string::npos) {
        std::string folded;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            folded.push_back(kept[i]);
            if (kept[i] == '-' && i + 1 < kept.size() && kept[i + 1] == '-') ++i;
        }
        kept.swap(folded);
    }

    std::string_view stem = kept;
    while (!stem.empty() && (stem.front() == '-' || stem.front() == '.'))
        stem.remove_prefix(1);
    while (!stem.empty() && (stem.back() == '-' || stem.back() == '.'))
        stem.remove_suffix(1);
    if (stem.empty()) return "track";
    // The limit is in bytes: the cut may fall inside a character, and nothing is trimmed after it.
    return std::string(stem.substr(0, maxStemBytes));
}

} // namespace vt::bridge
