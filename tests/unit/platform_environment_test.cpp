// Environment variables reach the program as UTF-8, whatever the system's own code page: a proxy or folder
// named outside ASCII must arrive whole (Windows' narrow getenv gave "?" for each such character).
#include "platform/environment.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vt::platform::environmentValue;

TEST(Environment, ReadsEachValueAsUtf8) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"plain ASCII", "http://proxy.example:3128"},
        {"Latin letters outside ASCII", "http://pr\xC3\xB8xy.example:3128"},
        {"characters of no Western code page", "C:\\Users\\\xE3\x81\x82\xE3\x81\x84\\Music"},
        {"unset", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::test::ScopedEnv variable("VT_ENVIRONMENT_TEST", c.value ? c.value->c_str() : nullptr);
        EXPECT_EQ(environmentValue("VT_ENVIRONMENT_TEST"), c.value.value_or(""));
    }
}

// A default the program sets never overrides what the user set, even to nothing.
TEST(Environment, ADefaultLeavesAValueTheUserSet) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"unset: the default", std::nullopt, "1"},
        {"the user's own value", "0", "0"},
#ifndef _WIN32
        {"set to nothing", "", ""}, // Windows' runtime holds no empty variable: setting one removes it
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::test::ScopedEnv variable("VT_ENVIRONMENT_TEST", c.before ? c.before->c_str() : nullptr);
        vt::platform::setEnvironmentDefault("VT_ENVIRONMENT_TEST", "1");
        EXPECT_EQ(environmentValue("VT_ENVIRONMENT_TEST"), c.after);
    }
}

} // namespace
