#include "http/url.hpp"

#include <gtest/gtest.h>

using namespace vt::http;

namespace {

TEST(URL, CleanPathTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/"},
        {"/", "/"},
        {"/api/", "/api/"},
        {"//native//library", "/native/library"},
        {"/a/./b", "/a/b"},
        {"/a/../b", "/b"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/.", "/a"},
        {"/native/file/x/../../save", "/native/save"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(URL, PercentDecode) {
    EXPECT_EQ(percentDecode("a%20b+c", false), "a b+c");
    EXPECT_EQ(percentDecode("a%20b+c", true), "a b c");
    EXPECT_EQ(percentDecode("%2F%2f%00", false), std::string("//\0", 3));
    EXPECT_EQ(percentDecode("%zz", false), std::nullopt);
    EXPECT_EQ(percentDecode("%4", false), std::nullopt);
    EXPECT_EQ(percentDecode("%", false), std::nullopt);
}

TEST(URL, QueryTakesTheFirstValueAndSkipsBrokenPairs) {
    std::string q = "t=abc&t=def&title=Night+Drive%21&empty=&bad=%zz&flag&x;y=1";
    EXPECT_EQ(queryValue(q, "t"), "abc");
    EXPECT_EQ(queryValue(q, "title"), "Night Drive!");
    EXPECT_EQ(queryValue(q, "empty"), "");
    EXPECT_EQ(queryValue(q, "flag"), "");
    EXPECT_EQ(queryValue(q, "bad"), std::nullopt);
    EXPECT_EQ(queryValue(q, "x"), std::nullopt);
    EXPECT_EQ(queryValue(q, "missing"), std::nullopt);
}

TEST(URL, EscapesRoundTrip) {
    std::string text = "a b/c?d#e%f&g=h+ü\x01";
    EXPECT_EQ(percentDecode(escapePathSegment(text), false), text);
    EXPECT_EQ(escapePathSegment(text).find('/'), std::string::npos);
    EXPECT_EQ(percentDecode(escapeQueryValue(text), true), text);
    EXPECT_EQ(escapeQueryValue("a b"), "a+b");
}

// Each escaper keeps its own set of characters as they are; the rest is escaped in capitals.
TEST(URL, EachEscaperKeepsItsOwnSet) {
    const std::string every = "aZ09-_.~!$&'()*+,;=:@/?#[]% \xC3\xA9";
    EXPECT_EQ(escapePathSegment(every), "aZ09-_.~!$&'()*+,;=:@%2F%3F%23%5B%5D%25%20%C3%A9");
    EXPECT_EQ(escapePath(every), "aZ09-_.~%21$&%27%28%29%2A+,;=:@/%3F%23%5B%5D%25%20%C3%A9");
    EXPECT_EQ(escapeQueryValue(every),
              "aZ09-_.~%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40%2F%3F%23%5B%5D%25+%C3%A9");
}

TEST(URL, PathIsSendableOnlyWithWireCharacters) {
    EXPECT_TRUE(pathIsSendable("/api/tracks/a-b_c.d~e!$&'()*+,;=:@[]%20"));
    EXPECT_TRUE(pathIsSendable(""));
    for (std::string bad :
         {"/a b", "/a\"b", "/a<", "/a>", "/a\\", "/a^", "/a`", "/a{", "/a|", "/a}", "/\xC3\xA9"})
        EXPECT_FALSE(pathIsSendable(bad)) << bad;
}

TEST(URL, ParseURL) {
    auto u = parseURL("https://Example.com/base");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 443);
    EXPECT_EQ(u->path, "/base");
    auto l = parseURL("http://127.0.0.1:8787");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->host, "127.0.0.1");
    EXPECT_EQ(l->port, 8787);
    EXPECT_EQ(l->path, "/");
    auto v6 = parseURL("http://[::1]:9/x");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    for (const char* bad : {"ftp://x/", "http://", "http://host:99999/", "http://host:x/", "http://a b/",
                            "http://host/%zz", "no scheme"})
        EXPECT_FALSE(parseURL(bad)) << bad;
}

} // namespace
