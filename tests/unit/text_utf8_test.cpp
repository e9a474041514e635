#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using vt::text::Utf8Replacement;

const std::string R = "\xEF\xBF\xBD";

// One table for both rules: the store's reader replaces each bad byte, the wire encoder each broken part.
TEST(Utf8, ReplacementFollowsTheRule) {
    struct Case {
        std::string in, eachByte, eachBrokenPart;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"}, // é € 🎵 kept
        {"a\xFF"
         "b",
         "a" + R + "b", "a" + R + "b"},
        {"\xE2\x82", R + R, R}, // cut short
        {"\xF0\x9F\x8E"
         "x",
         R + R + R + "x", R + "x"},                         // broken by a later byte, which is read again
        {"\xC0\xAF", R + R, R + R},                         // overlong
        {"\xED\xA0\x80", R + R + R, R + R + R},             // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R, R + R + R + R}, // above U+10FFFF
        {"\x80x", R + "x", R + "x"},                        // stray continuation byte
        {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vt::text::replaceInvalidUTF8(c.in, Utf8Replacement::EachByte), c.eachByte) << c.in;
        EXPECT_EQ(vt::text::replaceInvalidUTF8(c.in, Utf8Replacement::EachBrokenPart), c.eachBrokenPart)
            << c.in;
    }
}

TEST(Utf8, SequencesDecodeToTheirCodePoints) {
    struct Case {
        std::string in;
        std::size_t length;
        char32_t codePoint;
    } cases[] = {
        {"A", 1, U'A'},
        {"\x7F", 1, 0x7F},
        {"\xC2\x80", 2, 0x80},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xEF\xBF\xBD", 3, 0xFFFD},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vt::text::utf8SequenceAt(c.in, 0), c.length) << c.in;
        EXPECT_EQ(vt::text::decodeUTF8(c.in), c.codePoint) << c.in;
        std::string encoded;
        vt::text::appendUTF8(encoded, c.codePoint);
        EXPECT_EQ(encoded, c.in) << c.in;
    }
}

TEST(Utf8, CodePointsThatAreNoCharacterAreWrittenAsReplacement) {
    for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        std::string encoded;
        vt::text::appendUTF8(encoded, cp);
        EXPECT_EQ(encoded, "\xEF\xBF\xBD") << static_cast<std::uint32_t>(cp);
    }
}

} // namespace
