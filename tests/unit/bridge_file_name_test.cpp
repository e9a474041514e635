// The stem of a saved file's name, made from a title.
#include "bridge/file_name.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vt::bridge::safeFileName;

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Case {
    std::string title;
    std::string stem;
};

TEST(SafeFileName, Table) {
    const std::string zhe = "\xD0\x96";      // a two-byte letter
    const std::string ri = "\xE6\x97\xA5";   // a three-byte letter
    const std::string nbsp = "\xC2\xA0";     // no-break space
    const std::string ideo = "\xE3\x80\x80"; // ideographic space
    const Case cases[] = {
        {"Night Drive", "Night-Drive"},
        {"  AC/DC: Back in Black?  ", "ACDC-Back-in-Black"},
        {"a -- b", "a-b"},
        {"-.Hello.-", "Hello"},
        {"...", "track"},
        {"???", "track"},
        {"", "track"},
        {"   ", "track"},
        {"<>:\"/\\|?*", "track"},
        {"x <y> z|w*", "x-y-zw"},
        {"a----b", "a-b"},
        {"a---b", "a-b"},
        {"Mr. Blue.", "Mr.-Blue"},
        // Unicode white space goes at the ends only; inside, only the space character becomes "-".
        {nbsp + "\t Song \n" + ideo + "\xC2\x85", "Song"},
        {"\xE2\x80\x8A"
         "Song"
         "\xE2\x80\xA8",
         "Song"},
        {"a" + nbsp + "b", "a" + nbsp + "b"},
        // A control character never stays: one that parts words (tab, line feed, U+0085) becomes "-" as a
        // space does, any other goes (a NUL would cut the name short, an override would make it read
        // backwards in a file manager).
        {"a\tb", "a-b"},
        {"a\nb c", "a-b-c"},
        {"a\r\n\v\fb", "a-b"},
        {"a\xC2\x85"
         "b",
         "a-b"},
        {"a\x01"
         "b\x1F\x7F"
         "c",
         "abc"},
        {std::string("Glass-Cathedral-36.mp3\0", 23), "Glass-Cathedral-36.mp3"},
        {std::string("a\0b\0", 4), "ab"},
        {"x\x1B[31mred", "x[31mred"},
        {"a\xC2\x80"
         "b\xC2\x9F"
         "c",
         "abc"},
        {"Song\xE2\x80\xAE"
         "3pm.exe",
         "Song3pm.exe"},
        {"\xE2\x80\xAA"
         "a\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
         "b\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "ab"},
        // Their neighbours are no controls: U+00A0, U+00A1, U+2029 (white space, kept inside), U+202F,
        // U+2065.
        {"a\xC2\xA1\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5"
         "b",
         "a\xC2\xA1\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5"
         "b"},
        // What goes at an end leaves no "-" there.
        {"\x01"
         "a\x7F",
         "a"},
        {"\x01\x02", "track"},
        {std::string(70, 'a') + std::string(1, '\0'), std::string(60, 'a')},
        // A zero-width space is not white space.
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},
        // Trimming comes first: what the removals bare at an end stays, unless it is "-" or ".".
        {"?\tsong", "song"},
        {"?\x01song", "song"},
        {"? a", "a"},
        // 60 bytes at most, counted in bytes, cut back to the last whole character, nothing trimmed
        // after the cut.
        {repeat("abcdefghij", 7), repeat("abcdefghij", 6)},
        {repeat(ri, 25), repeat(ri, 20)},
        {"a" + repeat(zhe, 40), "a" + repeat(zhe, 29)},
        {"a" + repeat(ri, 20), "a" + repeat(ri, 19)},
        {"ab" + repeat(ri, 20), "ab" + repeat(ri, 19)},
        {repeat("a", 57) + "\xF0\x9F\x8E\xB5", repeat("a", 57)},
        {repeat("a", 56) + "\xF0\x9F\x8E\xB5", repeat("a", 56) + "\xF0\x9F\x8E\xB5"},
        // Broken bytes are written as the index writes them, one U+FFFD for each broken part.
        {"a\xE6\x97"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
        {repeat("a", 59) + " b", repeat("a", 59) + "-"},
        {repeat("a", 59) + ".b", repeat("a", 59) + "."},
        {repeat("a", 60), repeat("a", 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.title));
        EXPECT_EQ(safeFileName(c.title), c.stem);
    }
}

TEST(SafeFileName, IsNeverEmptyNeverLongerThan60BytesAndAlwaysWholeCharacters) {
    for (const std::string& title :
         {std::string(200, '-'), std::string(200, 'x'), repeat(" ? ", 50), repeat("\xF0\x9F\x8E\xB5", 30),
          "a" + repeat("\xE3\x81\x82", 20), "abc" + repeat("\xD0\x96", 40), repeat("\xE6\x97", 40)}) {
        SCOPED_TRACE(testing::PrintToString(title));
        std::string stem = safeFileName(title);
        EXPECT_FALSE(stem.empty());
        EXPECT_LE(stem.size(), 60u);
        EXPECT_EQ(vt::text::replaceInvalidUTF8(stem, vt::text::Utf8Replacement::EachByte), stem);
    }
}

// A code point as UTF-8 (no surrogates asked for here).
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(SafeFileName, NeverKeepsAControlCharacterWhereverItStands) {
    for (char32_t c = 0; c < 0x3000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string piece = utf8(c);
        for (const std::string& title : {piece + "x", "a" + piece + "b", "x" + piece, piece + " " + piece}) {
            const std::string stem = safeFileName(title);
            EXPECT_FALSE(vt::text::holdsControlCharacter(stem))
                << std::hex << static_cast<unsigned>(c) << " gave " << testing::PrintToString(stem);
        }
    }
}

} // namespace
