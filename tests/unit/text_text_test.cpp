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

} // namespace
