// The shared text helpers: one copy each, for every caller.
#include "text/text.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(TrimUnicodeSpace, TrimsASCIIAndUnicodeSpacesOnly) {
    struct Case {
        std::string in, want;
    } cases[] = {{"  a b \n", "a b"},
                 {"\v\fx\t", "x"},
                 {"\xC2\x85x\xE2\x80\xA9", "x"},
                 {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"}, // zero-width space is not white space
                 {"x\xC2", "x\xC2"},
                 {" \n ", ""},
                 {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(vt::text::trimUnicodeSpace(c.in), c.want) << c.in;
}

TEST(EqualFold, ComparesASCIILettersWithoutCase) {
    struct Case {
        std::string a, b;
        bool want;
    } cases[] = {{"Content-Length", "content-length", true},
                 {"BYTES", "bytes", true},
                 {"a", "b", false},
                 {"abc", "ab", false},
                 {"\xC3\x84", "\xC3\xA4", false},
                 {"", "", true}};
    for (const Case& c : cases)
        EXPECT_EQ(vt::text::equalFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(TrimChars, TrimsOnlyTheGivenCharactersAtTheEnds) {
    struct Case {
        std::string in, chars, want;
    } cases[] = {{" \t bytes=0-1 \t", " \t", "bytes=0-1"},
                 {"\r\n value \r\n", " \t\r\n", "value"},
                 {"a b", " ", "a b"},
                 {"   ", " ", ""},
                 {"\nx\n", " \t", "\nx\n"}};
    for (const Case& c : cases)
        EXPECT_EQ(vt::text::trimChars(c.in, c.chars), c.want) << c.in;
}

TEST(ControlCharacters, AreTheC0AndC1ControlsDelAndTheBidirectionalOverrides) {
    for (char32_t c = 0; c < 0x3000; ++c) {
        const bool want = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
                          (c >= 0x2066 && c <= 0x2069);
        EXPECT_EQ(vt::text::isControlCharacter(c), want) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_FALSE(vt::text::isControlCharacter(0x10FFFF));
}

TEST(ControlCharacters, AreFoundAnywhereInAText) {
    struct Case {
        std::string in;
        bool want;
    } cases[] = {{"", false},
                 {"/home/ann/Music", false},
                 {std::string("/home/ann\0/x", 12), true},
                 {std::string("\0", 1), true},
                 {"C:\\Music\x1B[31m", true},
                 {"a\x7F", true},
                 {"\xC2\x85", true},
                 {"x\xE2\x80\xAEy", true},
                 {"x\xE2\x81\xA9", true},
                 {"\xC2\xA0\xE2\x80\xAF\xE6\x97\xA5", false},
                 // A broken byte is no control, even one that would be C1 as a code point.
                 {"\x85\x9B", false},
                 {"\xC2", false}};
    for (const Case& c : cases)
        EXPECT_EQ(vt::text::holdsControlCharacter(c.in), c.want) << testing::PrintToString(c.in);
}

} // namespace
