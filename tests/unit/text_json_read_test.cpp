/*
 * Checks a JSON reader that keeps two levels of a document, and the small typed readers that move
 * its scalars into fields. readShallowJson gives a document or an error text, and its extent
 * argument settles whether content after the first value is an error. Bad UTF-8 and lone
 * surrogates are fed in as whole documents, so their repair is seen where a caller sees it, in
 * value.text. The typed readers answer with a bool and leave the target untouched both on a
 * refusal and on null.
 */
#include "text/json_read.hpp"

#include <gtest/gtest.h>

namespace {

using vt::text::JsonExtent;
using vt::text::JsonKind;
using vt::text::JsonScalar;

// The count of replacements is the point: the two bytes of a cut E2 82 give two here, whereas the
// JSON writer's tests expect one for the same bytes. Expected texts cannot be shared between the
// two.
TEST(ReadShallowJson, EachBadByteInATextReadsAsOneReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";
    // The literal with \xFF is split in two because "b" is a hex digit and would otherwise be read
    // as part of the escape.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"}, // é € 🎵 kept
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xE2\x82", R + R},                 // cut short
        {"\xF0\x9F\x8Ex", R + R + R + "x"},  // broken by a later byte
        {"\xC0\xAF", R + R},                 // overlong
        {"\xED\xA0\x80", R + R + R},         // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\x80x", R + "x"},                  // stray continuation byte
    };
    for (const Case& c : cases) {
        auto doc = vt::text::readShallowJson("{\"t\":\"" + c.in + "\"}", JsonExtent::WholeText);
        ASSERT_TRUE(doc) << c.in << ": " << doc.error();
        EXPECT_EQ(doc->members.at(0).value.text, c.want) << c.in;
    }
}

TEST(ReadShallowJson, HalfASurrogatePairReadsAsReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string json, want;
    } cases[] = {
        {R"("\ud83c\udfb5")", "\xF0\x9F\x8E\xB5"},
        {R"("\ud800")", R},
        {R"("\udc00x")", R + "x"},
        {R"("\ud800\u0041")", R + "A"},
        {R"("\ud800\ud800\udc00")", R + "\xF0\x90\x80\x80"},
        {R"("\\ud800")", "\\ud800"},
        {R"("a\"\ud800")", "a\"" + R},
    };
    for (const Case& c : cases) {
        auto doc = vt::text::readShallowJson("[{\"t\":" + c.json + "}]", JsonExtent::WholeText);
        ASSERT_TRUE(doc) << c.json << ": " << doc.error();
        EXPECT_EQ(doc->elements.at(0).members.at(0).value.text, c.want) << c.json;
    }
}

TEST(ReadShallowJson, ExtentDecidesWhetherTrailingContentCounts) {
    auto trailing = vt::text::readShallowJson(R"({"a":1} x)", JsonExtent::WholeText);
    EXPECT_FALSE(trailing);
    EXPECT_FALSE(trailing.error().empty());
    EXPECT_TRUE(vt::text::readShallowJson(R"({"a":1} x)", JsonExtent::FirstValue));
    EXPECT_TRUE(vt::text::readShallowJson(" {\"a\":1}\n ", JsonExtent::WholeText));
    // Empty text holds no first value either, so both extents have to fail on it.
    for (JsonExtent extent : {JsonExtent::WholeText, JsonExtent::FirstValue}) {
        auto empty = vt::text::readShallowJson("", extent);
        EXPECT_FALSE(empty);
        const std::string& error = empty.error();
        ASSERT_FALSE(error.empty());
        EXPECT_NE(error.find("unexpected end of input"), std::string::npos) << error;
        EXPECT_NE(error.front(), '[') << error; // no library error id in front
    }
}

TEST(ReadShallowJson, KeepsTwoLevelsAndNotesDeeperValuesByKind) {
    // The outer array and the members of the object in it are the two levels. "o" and "a" lie one
    // level further down, so their kind is checked and not their content. 1.0 counts as a Number
    // although its value is whole.
    auto doc = vt::text::readShallowJson(
        R"([{"t":"x","n":-3,"f":1.0,"b":false,"z":null,"o":{"k":[1]},"a":[{}]},7,[1],null])",
        JsonExtent::WholeText);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->kind, JsonKind::Array);
    ASSERT_EQ(doc->elements.size(), 4u);
    EXPECT_EQ(doc->elements[1].kind, JsonKind::Integer);
    EXPECT_EQ(doc->elements[2].kind, JsonKind::Array);
    EXPECT_EQ(doc->elements[3].kind, JsonKind::Null);
    const auto& m = doc->elements[0].members;
    ASSERT_EQ(m.size(), 7u);
    std::vector<JsonKind> kinds;
    for (const auto& member : m)
        kinds.push_back(member.value.kind);
    EXPECT_EQ(kinds,
              (std::vector<JsonKind>{JsonKind::Text, JsonKind::Integer, JsonKind::Number, JsonKind::Bool,
                                     JsonKind::Null, JsonKind::Object, JsonKind::Array}));
    EXPECT_EQ(m[1].value.integer, -3);
    // The number's spelling is kept as it came, which lets an error message quote it.
    EXPECT_EQ(m[2].value.text, "1.0");
}

TEST(TypedReaders, IntegerFieldTakesOnlyWholeNumbersInRange) {
    // The rows on either side of both 64-bit limits differ by one, so a reader that wraps or
    // clamps fails. 1.0 and 1e2 are refused for how they are written, not for their value.
    struct Case {
        const char* json;
        bool ok;
        std::int64_t want;
    } cases[] = {{"0", true, 0},
                 {"-0", true, 0},
                 {"9223372036854775807", true, INT64_MAX},
                 {"-9223372036854775808", true, INT64_MIN},
                 {"9223372036854775808", false, 0},
                 {"-9223372036854775809", false, 0},
                 {"1.0", false, 0},
                 {"1e2", false, 0},
                 {"\"5\"", false, 0},
                 {"true", false, 0},
                 {"null", true, 77}}; // null leaves the field as it was
    for (const Case& c : cases) {
        auto doc = vt::text::readShallowJson(std::string("{\"v\":") + c.json + "}", JsonExtent::WholeText);
        ASSERT_TRUE(doc) << c.json << ": " << doc.error();
        // 77 appears in no input, so finding it afterwards shows that the field was not written.
        std::int64_t v = 77;
        EXPECT_EQ(vt::text::readInt64(doc->members.at(0).value, v), c.ok) << c.json;
        if (c.ok)
            EXPECT_EQ(v, c.want) << c.json;
        else
            EXPECT_EQ(v, 77) << c.json;
    }
}

TEST(TypedReaders, TextAndBooleanFieldsRefuseOtherTypes) {
    std::string text = "kept";
    bool flag = true;
    EXPECT_FALSE(vt::text::readText(JsonScalar{JsonKind::Integer}, text));
    EXPECT_FALSE(vt::text::readBool(JsonScalar{JsonKind::Text}, flag));
    // A default JsonScalar is taken the way null is for integers: the call succeeds and the target
    // keeps its value.
    EXPECT_TRUE(vt::text::readText(JsonScalar{}, text));
    EXPECT_TRUE(vt::text::readBool(JsonScalar{}, flag));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(flag);
}

// Letter case is the one difference allowed; an underscore or a trailing space makes another key.
TEST(TypedReaders, KeysMatchInAnyLetterCase) {
    EXPECT_TRUE(vt::text::keyMatches("savedat", "savedAt"));
    EXPECT_TRUE(vt::text::keyMatches("SAVEDAT", "savedAt"));
    EXPECT_FALSE(vt::text::keyMatches("saved_at", "savedAt"));
    EXPECT_FALSE(vt::text::keyMatches("savedAt ", "savedAt"));
}

TEST(TypedReaders, TypeErrorNamesWhatArrivedAndWhere) {
    // A number is quoted in the message with its text, while for a string just the type is named
    // and the content is left out.
    JsonScalar number{JsonKind::Number};
    number.text = "50.5";
    EXPECT_EQ(vt::text::jsonTypeError(number, "settings.volume", "int64"),
              "json: cannot decode number 50.5 into settings.volume of type int64");
    EXPECT_EQ(vt::text::jsonTypeError(JsonScalar{JsonKind::Text}, "libEntry.size", "int64"),
              "json: cannot decode string into libEntry.size of type int64");
}

} // namespace
