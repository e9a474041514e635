// The ID3v2 reader over any bytes: what it reads is valid UTF-8 without NULs and within the text limit, the
// bytes after a whole tag change nothing, and a tag that does not reach its declared end is never read as
// whole. A tag our writer builds from any texts reads back as those texts, a track's description included,
// however long its texts are.
#include "bridge/id3_tag.hpp"
#include "check.hpp"
#include "store/description_tag.hpp"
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
// characters; a long text (lyrics, style) as many whole characters as fit in maxId3TextBytes instead.
std::string asWritten(std::string_view text, bool longText = false) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && (longText || chars < vt::bridge::maxTagTextChars);) {
        const std::size_t n = vt::text::utf8SequenceAt(text, i);
        const std::string_view piece = n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(i, n);
        i += n == 0 ? 1 : n;
        if (piece == std::string_view("\0", 1)) continue;
        if (longText && out.size() + piece.size() > vt::store::maxId3TextBytes) break;
        out.append(piece);
        ++chars;
    }
    return out;
}

// The request frame's share of a valid UTF-8 text: its first maxRequestTextChars characters.
std::string firstChars(const std::string& text) {
    std::size_t at = 0;
    for (std::size_t chars = 0; at < text.size() && chars < vt::store::maxRequestTextChars; ++chars)
        at += vt::text::utf8SequenceAt(text, at);
    return text.substr(0, at);
}

// A text the size of the input times `times`: long texts are what cutting gets wrong.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out.append(text);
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

    // A description: the texts of the request as JSON holds them (valid UTF-8, so as given), lyrics and
    // style as their frames store them. For one first byte in eight the texts are up to 40 times the
    // input's size (the rest stay small, so the reader above keeps its pace).
    if (size == 0) return 0;
    const std::size_t times = data[0] % 8 == 0 ? data[0] % 40 + 1 : 1;
    const std::string text = vt::text::replaceInvalidUTF8(input, vt::text::Utf8Replacement::EachByte);
    std::size_t half = text.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(text[half]) & 0xC0) == 0x80)
        --half; // not inside a character
    vt::store::trackDescription d;
    d.Title = repeated(text, times);
    d.Style = repeated(text.substr(half), times);
    d.Lyrics = repeated(text, times * 2);
    d.Genre = text.substr(0, half);
    d.Lang = std::string(1, static_cast<char>('a' + data[0] % 26)) + "a";
    d.Duration = static_cast<std::int64_t>(size) * 7;
    const auto tagged = vt::store::readId3(vt::bridge::id3Tag({title, genre, id, "", d}));
    FUZZ_CHECK(tagged && !tagged->cut);
    const auto described = vt::store::descriptionFromTag(*tagged);
    FUZZ_CHECK(described.has_value());
    FUZZ_CHECK(described->Lyrics == asWritten(d.Lyrics, true));
    FUZZ_CHECK(described->Style == asWritten(d.Style, true));
    FUZZ_CHECK(described->Genre == firstChars(d.Genre) && described->Lang == d.Lang);
    FUZZ_CHECK(described->Title == firstChars(d.Title) && described->Duration == d.Duration);
    return 0;
}
