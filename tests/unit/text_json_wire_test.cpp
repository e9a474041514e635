/*
 * Holds the JSON output code to a slow and simple reference built on nlohmann's dump, byte for
 * byte. There are two ways to the same text: encodeJSON and encodeJSONIndented walk a finished
 * tree, while JsonWriter appends to a string as its calls come in. Both are run over the
 * hand-picked and random texts and compared with reference(). Tests with literal results cover
 * what the reference cannot judge, above all numbers, where this encoder differs from dump on
 * purpose, and quoteGo, whose escapes are not JSON's.
 */
#include "text/json_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace vt::text;

namespace {

// The encoder as it was before strings were escaped in one pass: nlohmann's dump with invalid UTF-8
// replaced, then "<", ">", "&" and U+2028/9 escaped over the whole text. Ours must match it byte for byte.
std::string reference(const OrderedJson& value, int indent) {
    // An indent of -1 gives the compact form. The false leaves characters beyond ASCII as they
    // are, and the replace handler writes U+FFFD where dump would otherwise throw.
    std::string dumped = value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
    std::string out;
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        // Working over the whole text is enough, because these three characters cannot occur in
        // JSON outside a string.
        if (dumped[i] == '<') {
            out += "\\u003c";
        } else if (dumped[i] == '>') {
            out += "\\u003e";
        } else if (dumped[i] == '&') {
            out += "\\u0026";
        } else if (dumped.compare(i, 3, "\u2028") == 0 || dumped.compare(i, 3, "\u2029") == 0) {
            // The two separators are E2 80 A8 and E2 80 A9 in UTF-8, so the third byte tells them
            // apart. The step of 2 and the loop's own step together pass all three bytes.
            out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += dumped[i];
        }
    }
    return out;
}

// Texts that take every path of the escaping: markup, line separators, control characters, invalid UTF-8
// of each kind (bad lead byte, stray continuation, overlong, surrogate, beyond U+10FFFF, cut short in the
// middle and at the end), and valid characters of two, three and four bytes.
const std::vector<std::string>& trickyTexts() {
    // Built once at the first call and kept until the program ends, so the reference given out
    // stays valid.
    static const std::vector<std::string> texts = [] {
        // The text with a zero byte is given with its length, since a string made from the bare
        // literal would stop at the zero. Literals are split where the next letter is a hex digit
        // that the escape would swallow.
        std::vector<std::string> t = {
            "",
            "plain text",
            "<script>alert('x')</script> & \"quoted\"",
            "\u2028\u2029",
            "line\u2028separator\u2029paragraph",
            "C:\\Users\\me\\Music\\track.mp3",
            "tab\tnl\ncr\rff\fbs\bbell\avt\vesc\x1b del\x7f",
            std::string("nul\0inside", 11),
            "\xff",
            "a\xff"
            "b",
            "\x80 stray continuation",
            "\xc0\xaf overlong slash",
            "\xc1\xbf",
            "\xe0\x80\x80 overlong three",
            "\xed\xa0\x80 surrogate",
            "\xf4\x90\x80\x80 beyond the last code point",
            "\xf5\x80\x80\x80",
            "\xe2\x82"
            "a cut in the middle",
            "\xe2\x80<",
            "cut at the end \xe2\x82",
            "cut at the end \xf0\x9f\x98",
            "\xf0\x9f",
            "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa",
            "grüße ✓ 音楽 🎵😀 \xef\xbf\xbd \xef\xbb\xbf \xc2\x85",
        };
        std::string control;
        for (int c = 0; c < 0x20; ++c)
            control.push_back(static_cast<char>(c));
        t.push_back(control);
        // Longer than nlohmann's internal buffer, with invalid bytes across its edges.
        std::string longText;
        // Every seventh piece is a cut sequence of two bytes, the others are four bytes long: 58 x
        // 2 + 342 x 4 = 1484 bytes. The shorter pieces shift the rest, so the bad bytes do not
        // fall at one fixed spacing.
        for (int i = 0; i < 400; ++i)
            longText += i % 7 == 0 ? "\xe2\x82" : "é\xff<";
        t.push_back(longText);
        return t;
    }();
    return texts;
}

// Random byte strings, most of them near UTF-8 edges, from a fixed seed.
std::vector<std::string> randomTexts() {
    static const unsigned char pool[] = {'a',  '<',  '>',  '&',  '"',  '\\', '\n', 0x01, 0x1f, 0x7f,
                                         0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xa8, 0xa9, 0xbf, 0xc0, 0xc2,
                                         0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    // With a fixed seed a failing text comes back on the next run. The distributions may differ
    // between standard libraries, so another platform can draw other texts from the same seed.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1);
    std::vector<std::string> texts;
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        // The length is drawn once, before the loop; a draw of 0 gives an empty text.
        for (std::size_t len = length(rng); t.size() < len;)
            t.push_back(static_cast<char>(pool[pick(rng)]));
        texts.push_back(std::move(t));
    }
    return texts;
}

TEST(JsonWire, EscapesMarkupAndLineSeparators) {
    Json v = {{"t", "<b>&\u2028\u2029"}};
    EXPECT_EQ(encodeJSON(v), R"({"t":"\u003cb\u003e\u0026\u2028\u2029"})");
}

TEST(JsonWire, MapsSortKeysRecordsKeepTheirOrder) {
    // The order comes from the type of the tree and not from the encoder: Json keeps its keys
    // sorted, OrderedJson as they were added.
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
    // The parser throws on invalid UTF-8, so getting through it shows that the output is valid.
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

TEST(JsonWire, StringsMatchTheReferenceEncoderInBothLayouts) {
    std::vector<std::string> texts = trickyTexts();
    for (std::string& t : randomTexts())
        texts.push_back(std::move(t));
    for (const std::string& text : texts) {
        OrderedJson value = OrderedJson::object();
        // The text serves as key and as value because both have to be escaped, and the 1 behind it
        // shows that what follows a broken sequence is still written properly.
        value[text] = OrderedJson::array({text, 1});
        EXPECT_EQ(encodeJSON(value), reference(value, -1)) << testing::PrintToString(text);
        EXPECT_EQ(encodeJSONIndented(value), reference(value, 2)) << testing::PrintToString(text);

        std::string streamed;
        JsonWriter w(streamed);
        w.beginObject().key(text).beginArray().string(text).integer(1).endArray().endObject();
        EXPECT_EQ(streamed, reference(value, -1)) << testing::PrintToString(text);
    }
}

TEST(JsonWire, EscapesOfEachKind) {
    // Bytes are replaced together as long as they could begin a valid character: E2 82 before "a"
    // gives one replacement. E0 cannot be followed by 80, so in E0 80 80 each byte is replaced by
    // itself. DEL passes through unescaped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"\b\t\n\f\r\x01\x1f\x7f", "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\""},
        {"x\xe2\x80\xa8y\xe2\x80\xa9", R"("x\u2028y\u2029")"},
        {"\xff\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // one replacement per bad byte
        {"\xe0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // overlong: each byte rejected
        {"\xe2\x82"
         "a",
         "\"\xEF\xBF\xBD"
         "a\""}, // a cut sequence is one, the next byte kept
        {"z\xf0\x9f\x98", "\"z\xEF\xBF\xBD\""},
        {"🎵", "\"🎵\""},
    };
    for (const auto& [in, want] : cases) {
        std::string out;
        appendJSONString(out, in);
        EXPECT_EQ(out, want) << testing::PrintToString(in);
    }
}

// Each structure the writer can make, against the same tree written by the encoder.
TEST(JsonWire, WriterLayoutMatchesTheEncoder) {
    OrderedJson tree = OrderedJson::object();
    tree["z"] = OrderedJson::array();
    tree["a"] = OrderedJson::object();
    // nlohmann turns a braced list of pairs that start with a string into an object, so the inner
    // braces make {"t":true,"n":null}; array() states outright that the outer one is a list.
    tree["list"] = OrderedJson::array({1, -2, OrderedJson{{"t", true}, {"n", nullptr}}, "s"});
    tree["nested"] = OrderedJson::array({OrderedJson::array(), OrderedJson::array({OrderedJson::object()})});
    tree["big"] = std::numeric_limits<std::uint64_t>::max();
    tree["min"] = std::numeric_limits<std::int64_t>::min();
    // A fraction on purpose: dump writes a whole double such as 120.0 with its ".0" and this
    // encoder does not, so the reference would not match.
    tree["f"] = 1.5;
    // JSON has no infinity. The reference writes null for it, and the writer has to do the same.
    tree["inf"] = std::numeric_limits<double>::infinity();
    tree["no"] = false;

    auto stream = [](JsonWriter::Layout layout) {
        // Text already in the string has to survive, as the writer appends and does not clear.
        std::string out = "kept:";
        JsonWriter w(out, layout);
        w.beginObject();
        w.key("z").beginArray().endArray();
        w.key("a").beginObject().endObject();
        w.key("list").beginArray().integer(1).integer(-2);
        w.beginObject().key("t").boolean(true).key("n").null().endObject();
        w.string("s").endArray();
        w.key("nested")
            .beginArray()
            .beginArray()
            .endArray()
            .beginArray()
            .beginObject()
            .endObject()
            .endArray();
        // Closes "nested" itself; the chain above closed just the two arrays inside it.
        w.endArray();
        w.key("big").unsignedInteger(std::numeric_limits<std::uint64_t>::max());
        // The magnitude of this value does not fit a signed 64-bit integer, so code that negates
        // before writing digits would overflow here.
        w.key("min").integer(std::numeric_limits<std::int64_t>::min());
        w.key("f").floating(1.5);
        w.key("inf").floating(std::numeric_limits<double>::infinity());
        w.key("no").boolean(false);
        w.endObject();
        return out;
    };
    EXPECT_EQ(stream(JsonWriter::Layout::Compact), "kept:" + reference(tree, -1));
    EXPECT_EQ(stream(JsonWriter::Layout::Indented), "kept:" + reference(tree, 2));
    EXPECT_EQ(encodeJSON(tree), reference(tree, -1));
    EXPECT_EQ(encodeJSONIndented(tree), reference(tree, 2));

    // Maps keep their keys sorted, empty values at the top level stay on one line.
    Json map = {{"zeta", {1, 2}}, {"alpha", Json::object()}};
    EXPECT_EQ(encodeJSONIndented(map), "{\n  \"alpha\": {},\n  \"zeta\": [\n    1,\n    2\n  ]\n}");
    for (JsonWriter::Layout layout : {JsonWriter::Layout::Compact, JsonWriter::Layout::Indented}) {
        std::string out;
        JsonWriter(out, layout).beginArray().endArray();
        EXPECT_EQ(out, "[]");
    }
}

} // namespace

// Numbers as a standard encoder of doubles writes them: the shortest text that reads back as the same
// value, no ".0" on a whole number, an exponent only below 1e-6 or from 1e21 on. Integers the parser
// keeps as integers stay exact.
TEST(JsonWire, NumbersInTheShortestForm) {
    // Whether a number stays exact depends on the parser. 18446744073709551615 still fits an
    // unsigned 64-bit integer and keeps its digits, but 123456789012345678901 does not, becomes a
    // double and comes out as 123456789012345680000. In the same way -9223372036854775808 is exact
    // and the number one below it ends in 6000. 999999999999999999999 rounds to 1e21 and so takes
    // the exponent, while 1e-400 is too small for a double and gives 0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"120.0", "120"},
        {"1e2", "100"},
        {"1.5", "1.5"},
        {"0.1", "0.1"},
        {"-120.50", "-120.5"},
        {"123456.789e3", "123456789"},
        {"1e20", "100000000000000000000"},
        {"1e21", "1e+21"},
        {"999999999999999999999", "1e+21"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"1e-6", "0.000001"},
        {"0.000001234", "0.000001234"},
        {"1e-7", "1e-7"},
        {"-1.5e-10", "-1.5e-10"},
        {"5e-324", "5e-324"},
        {"1e-400", "0"},
        {"0.0", "0"},
        {"-0.0", "-0"},
        {"0.30000000000000004", "0.30000000000000004"},
        {"123456789012345678901", "123456789012345680000"},
        {"-9223372036854775809", "-9223372036854776000"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"120", "120"},
    };
    for (const auto& [in, want] : cases) {
        Json value = Json::parse(in);
        EXPECT_EQ(encodeJSON(value), want) << in;
        EXPECT_EQ(encodeJSONIndented(Json::array({value})), "[\n  " + want + "\n]") << in;
    }
    std::string out;
    // Doubles handed straight to the writer follow the same rules as parsed ones, and NaN and
    // infinity, which no JSON text can supply, become null.
    JsonWriter(out)
        .beginArray()
        .floating(120.0)
        .floating(std::nan(""))
        .floating(-std::numeric_limits<double>::infinity())
        .endArray();
    EXPECT_EQ(out, "[120,null,null]");
}
