// The ID3v2 reader over any bytes: what it reads is valid UTF-8 without NULs and within the text limit, the
// bytes after a whole tag change nothing, and a tag that does not reach its declared end is never read as
// whole. A tag our writer builds from any texts reads back as those texts.
#include "bridge/id3_tag.hpp"
#include "check.hpp"
#include "store/id3_read.hpp"
#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using vt::store::Id3Read;

bool cleanText(const std::string& text) {
    return text.size() <= vt::store::maxId3TextBytes && text.find('\0') == std::string::npos &&
           vt::text::replaceInvalidUTF8(text, vt::text::Utf8Replacement::EachByte) == text;
}

bool cleanRead(const Id3Read& t) {
    bool clean = t.version >= 2 && t.version <= 4 && cleanText(t.title) && cleanText(t.genre) &&
                 cleanText(t.language) && cleanText(t.trackId) && (!t.lengthMs || *t.lengthMs >= 0);
    for (const auto& u : t.userTexts)
        clean = clean && cleanText(u.description) && cleanText(u.value);
    for (const auto* list : {&t.lyrics, &t.comments})
        for (const auto& l : *list)
            clean = clean && l.language.size() <= 3 && cleanText(l.description) && cleanText(l.text);
    return clean;
}

bool sameRead(const Id3Read& a, const Id3Read& b) {
    const auto sameTexts = [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].language != y[i].language || x[i].description != y[i].description ||
                x[i].text != y[i].text)
                return false;
        return true;
    };
    if (a.userTexts.size() != b.userTexts.size()) return false;
    for (std::size_t i = 0; i < a.userTexts.size(); ++i)
        if (a.userTexts[i].description != b.userTexts[i].description ||
            a.userTexts[i].value != b.userTexts[i].value)
            return false;
    return a.version == b.version && a.title == b.title && a.genre == b.genre && a.language == b.language &&
           a.lengthMs == b.lengthMs && a.trackId == b.trackId && a.cut == b.cut &&
           sameTexts(a.lyrics, b.lyrics) && sameTexts(a.comments, b.comments);
}

// A text as our writer stores it: invalid bytes as U+FFFD, NULs left out, at most maxTagTextChars
// characters.
std::string asWritten(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < vt::bridge::maxTagTextChars;) {
        const std::size_t n = vt::text::utf8SequenceAt(text, i);
        const std::string_view piece = n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(i, n);
        i += n == 0 ? 1 : n;
        if (piece == std::string_view("\0", 1)) continue;
        out.append(piece);
        ++chars;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto read = vt::store::readId3(input);
    if (read) {
        FUZZ_CHECK(cleanRead(*read));
        const std::optional<std::uint32_t> whole = vt::bridge::id3v2TagSize(input);
        FUZZ_CHECK(whole.has_value());
        // A tag that the bytes do not reach to its end is read as cut, never as whole.
        FUZZ_CHECK(read->cut == (*whole > input.size()));
        if (!read->cut) {
            const auto again =
                vt::store::readId3(std::string(input) + "\xFF\xFB\x90\x00 audio after the tag");
            FUZZ_CHECK(again && sameRead(*read, *again));
        }
    }

    const std::size_t third = size / 3;
    const std::string title(input.substr(0, third)), genre(input.substr(third, third)),
        id(input.substr(2 * third));
    const auto back = vt::store::readId3(vt::bridge::id3Tag({title, genre, id}));
    FUZZ_CHECK(back && !back->cut && back->version == 3);
    FUZZ_CHECK(back->title == asWritten(title));
    FUZZ_CHECK(back->trackId == asWritten(id));
    const std::string storedGenre = asWritten(genre);
    // A genre of digits alone reads as the numbered genre it names, as every reader takes it.
    if (storedGenre.find_first_not_of("0123456789") != std::string::npos)
        FUZZ_CHECK(back->genre == storedGenre);
    return 0;
}
