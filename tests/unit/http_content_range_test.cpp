// Reading a 206 reply's Content-Range and a reply's Accept-Ranges, as a resuming download does.
#include "http/content_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vt::http::parseContentRange;

struct RangeCase {
    std::string value;
    bool valid;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

TEST(ContentRange, ReadsTheFormsAServiceSends) {
    const RangeCase cases[] = {
        {"bytes 0-99/100", true, 0, 99, 100},
        {"bytes 500-999/1000", true, 500, 999, 1000},
        {"BYTES 1-1/2", true, 1, 1, 2},
        {"bytes 10-19/*", true, 10, 19, std::nullopt},
        {"  bytes 3-4/5 ", true, 3, 4, 5},
        {"bytes 5-4/10", false},    // ends before it starts
        {"bytes 0-99/99", false},   // beyond the whole
        {"bytes */100", false},     // the unsatisfied form carries no piece
        {"bytes 0-99", false},      // no total part
        {"items 0-99/100", false},  // another unit
        {"bytes -5-99/100", false}, // a sign
        {"bytes 0-99/100x", false}, // text after the total
        {"bytes 0x-99/100", false}, // text in a number
        {"", false},
        {"bytes 0-18446744073709551616/1", false}, // beyond 64 bits
    };
    for (const RangeCase& c : cases) {
        auto got = parseContentRange(c.value);
        ASSERT_EQ(got.has_value(), c.valid) << c.value;
        if (!got) continue;
        EXPECT_EQ(got->first, c.first) << c.value;
        EXPECT_EQ(got->last, c.last) << c.value;
        EXPECT_EQ(got->total, c.total) << c.value;
    }
}

TEST(ContentRange, AcceptRangesNamesBytesAmongOthers) {
    const std::pair<std::string, bool> cases[] = {
        {"bytes", true}, {"Bytes", true}, {"none, bytes", true}, {" bytes ,x", true},
        {"none", false}, {"", false},     {"bytesx", false},     {"byte", false},
    };
    for (const auto& [value, allowed] : cases) {
        vt::http::Headers headers;
        if (!value.empty()) headers.set("Accept-Ranges", value);
        EXPECT_EQ(vt::http::allowsByteRanges(headers), allowed) << value;
    }
}

} // namespace
