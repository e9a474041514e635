#include "bridge/file_name.hpp"

#include "text/text.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <array>

namespace vt::bridge {

namespace {

constexpr std::size_t maxStemBytes = 60;

bool forbidden(char c) {
    return std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

// The longest start of `text` of at most `limit` bytes that ends at a character's end, so the name on
// disk and the index's copy of it (written as UTF-8) stay the same text.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t len = std::max<std::size_t>(text::utf8SequenceAt(text, end), 1);
        if (end + len > limit) break;
        end += len;
    }
    return text.substr(0, end);
}

} // namespace

std::string safeFileName(std::string_view title) {
    // Broken bytes become U+FFFD here, as the index writes them.
    const std::string valid = text::replaceInvalidUTF8(title, text::Utf8Replacement::EachBrokenPart);
    const std::string_view trimmed = text::trimUnicodeSpace(valid);
    std::string kept;
    for (std::size_t i = 0; i < trimmed.size();) {
        const std::string_view piece =
            trimmed.substr(i, std::max<std::size_t>(text::utf8SequenceAt(trimmed, i), 1));
        i += piece.size();
        // A control character never reaches the disk: a NUL would cut the name short for the system, a
        // line feed or an override would make it read as another name. One that parts words parts them
        // as a space does.
        if (text::isControlCharacter(text::decodeUTF8(piece))) {
            if (!text::trimUnicodeSpace(piece).empty()) continue;
            kept.push_back('-');
        } else if (piece.size() > 1 || !forbidden(piece[0])) {
            kept.append(piece == " " ? "-" : piece);
        }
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
    // The limit is in bytes; nothing is trimmed after the cut.
    return std::string(cutAtCharacter(stem, maxStemBytes));
}

bool isSafeFileName(std::string_view stem) {
    if (safeFileName(stem) == stem) return true;
    // Only a cut leaves "-" or "." at the end, and a cut stem is within a character of the limit.
    constexpr std::size_t longestCharacter = 4;
    if (stem.size() + longestCharacter <= maxStemBytes || stem.size() > maxStemBytes) return false;
    std::string_view uncut = stem;
    while (!uncut.empty() && (uncut.back() == '-' || uncut.back() == '.'))
        uncut.remove_suffix(1);
    return uncut.size() < stem.size() && safeFileName(uncut) == uncut;
}

} // namespace vt::bridge
