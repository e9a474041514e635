#include "bridge/file_name.hpp"

#include "http/text.hpp"

#include <array>

namespace vt::bridge {

namespace {

constexpr std::size_t maxStemBytes = 60;

bool forbidden(char c) {
    return std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

} // namespace

std::string safeFileName(std::string_view title) {
    std::string kept;
    for (char c : http::trimUnicodeSpace(title)) {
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
