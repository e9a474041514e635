// The body length a message's fields state, as the server's writer and the save's progress read it.
#include "http/message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(DeclaredLength, OnlyOnePlainDecimalNumberCounts) {
    struct Case {
        std::optional<std::string> field; // none: no Content-Length at all
        std::optional<std::uint64_t> want;
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"1500", 1500},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"12,12", std::nullopt},
        {"0x10", std::nullopt},
        {"18446744073709551616", std::nullopt}, // past 64 bits
    };
    for (const Case& c : cases) {
        vt::http::Headers headers;
        if (c.field) headers.set("Content-Length", *c.field);
        EXPECT_EQ(vt::http::declaredLength(headers), c.want) << c.field.value_or("(none)");
    }
}

} // namespace
