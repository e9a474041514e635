#include "http/json_wire.hpp"

#include <gtest/gtest.h>

using namespace vt::http;

namespace {

TEST(JsonWire, EscapesMarkupAndLineSeparators) {
    Json v = {{"t", "<b>&\u2028\u2029"}};
    EXPECT_EQ(encodeJSON(v), R"({"t":"\u003cb\u003e\u0026\u2028\u2029"})");
}

TEST(JsonWire, MapsSortKeysRecordsKeepTheirOrder) {
    Json map = {{"zeta", 1}, {"alpha", 2}};
    EXPECT_EQ(encodeJSON(map), R"({"alpha":2,"zeta":1})");
    OrderedJson rec;
    rec["zeta"] = 1;
    rec["alpha"] = 2;
    EXPECT_EQ(encodeJSON(rec), R"({"zeta":1,"alpha":2})");
}

TEST(JsonWire, InvalidUTF8BecomesReplacementCharacter) {
    Json v = std::string("a\xff"
                         "b");
    EXPECT_EQ(encodeJSON(v), "\"a\xEF\xBF\xBD"
                             "b\"");
    EXPECT_NO_THROW(Json::parse(encodeJSON(v)));
}

TEST(JsonWire, IndentedFormHasTwoSpacesAndNoFinalLineFeed) {
    OrderedJson rec;
    rec["a"] = "x";
    rec["b"] = 1;
    EXPECT_EQ(encodeJSONIndented(rec), "{\n  \"a\": \"x\",\n  \"b\": 1\n}");
    EXPECT_EQ(encodeJSONIndented(Json::array()), "[]");
}

TEST(JsonWire, QuoteLikeGo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.0.1", R"("1.0.1")"},
        {"", R"("")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"tab\there\nnl", R"("tab\there\nnl")"},
        {"\x01", R"("\x01")"},
        {"\x7f", R"("\x7f")"},
        {"\xff", R"("\xff")"},
        {"grüße ✓", "\"grüße ✓\""},
        {"\u2028", R"("\u2028")"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(quoteGo(in), want) << in;
}

} // namespace
