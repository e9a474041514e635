#include "http/serve_content.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vt::http::ByteRange;
using vt::http::RecordingWriter;

constexpr std::time_t M = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
const std::string MDate = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string Before = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string After = "Sun, 06 Nov 1994 08:49:38 GMT";

struct PlanCase {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t size;
    std::time_t modTime;
    int status;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // start, length
    std::map<std::string, std::string> want; // every header of the plan; "multipart" for a boundary type
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

vt::http::Request request(const std::string& method,
                          const std::vector<std::pair<std::string, std::string>>& h) {
    auto r = vt::http::makeRequest(method, "/file");
    for (const auto& [k, v] : h)
        r.headers.add(k, v);
    return r;
}

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, FollowsRangeAndConditionalRules) {
    const PlanCase& c = GetParam();
    auto r = request(c.method, c.headers);
    auto plan = vt::http::planContent(r, c.size, c.modTime);
    EXPECT_EQ(plan.status, c.status);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const ByteRange& br : plan.ranges)
        ranges.emplace_back(br.start, br.length);
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(plan.headOnly, c.method == "HEAD");
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : plan.headers) {
        EXPECT_EQ(got.count(k), 0u) << "twice: " << k;
        const std::string prefix = "multipart/byteranges; boundary=";
        got[k] = v.starts_with(prefix) && v.size() > prefix.size() ? "multipart" : v;
    }
    EXPECT_EQ(got, c.want);
}

const std::string LM = "Last-Modified", AR = "Accept-Ranges", CL = "Content-Length", CR = "Content-Range";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Plan, ::testing::Values(
    PlanCase{"plain GET", "GET", {}, 100, M, 200, {}, {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"HEAD", "HEAD", {}, 100, M, 200, {}, {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"no time", "GET", {}, 7, 0, 200, {}, {{AR, "bytes"}, {CL, "7"}}},
    PlanCase{"first bytes", "GET", {{"Range", "bytes=0-9"}}, 100, M, 206, {{0, 10}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 0-9/100"}, {CL, "10"}}},
    PlanCase{"open end", "GET", {{"Range", "bytes=90-"}}, 100, M, 206, {{90, 10}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 90-99/100"}, {CL, "10"}}},
    PlanCase{"suffix", "GET", {{"Range", "bytes=-10"}}, 100, M, 206, {{90, 10}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 90-99/100"}, {CL, "10"}}},
    PlanCase{"suffix longer than content", "GET", {{"Range", "bytes=-1000"}}, 100, M, 206, {{0, 100}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 0-99/100"}, {CL, "100"}}},
    PlanCase{"end past content", "GET", {{"Range", "bytes=95-200"}}, 100, M, 206, {{95, 5}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 95-99/100"}, {CL, "5"}}},
    PlanCase{"unit in capitals, spaces", "GET", {{"Range", "Bytes= 1-2 , "}}, 100, M, 206, {{1, 2}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 1-2/100"}, {CL, "2"}}},
    PlanCase{"two ranges", "GET", {{"Range", "bytes=0-1,5-6"}}, 100, M, 206, {{0, 2}, {5, 2}},
             {{LM, MDate}, {AR, "bytes"}, {"Content-Type", "multipart"}}},
    PlanCase{"unsatisfiable dropped", "GET", {{"Range", "bytes=100-,0-4"}}, 100, M, 206, {{0, 5}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 0-4/100"}, {CL, "5"}}},
    PlanCase{"start at size", "GET", {{"Range", "bytes=100-"}}, 100, M, 416, {},
             {{LM, MDate}, {CR, "bytes */100"}}},
    PlanCase{"all past end", "GET", {{"Range", "bytes=200-300,150-"}}, 100, M, 416, {},
             {{LM, MDate}, {CR, "bytes */100"}}},
    PlanCase{"zero suffix", "GET", {{"Range", "bytes=-0"}}, 100, M, 416, {}, {{LM, MDate}, {CR, "bytes */100"}}},
    PlanCase{"not a number", "GET", {{"Range", "bytes=abc"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"other unit", "GET", {{"Range", "items=0-5"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"backwards", "GET", {{"Range", "bytes=5-1"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"trailing text", "GET", {{"Range", "bytes=0-5 x"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"more than the whole", "GET", {{"Range", "bytes=0-99,0-99"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"range on POST", "POST", {{"Range", "bytes=0-9"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"range on empty content", "GET", {{"Range", "bytes=0-9"}}, 0, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "0"}}},
    PlanCase{"HEAD range", "HEAD", {{"Range", "bytes=10-19"}}, 100, M, 206, {{10, 10}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 10-19/100"}, {CL, "10"}}},
    PlanCase{"IMS equal", "GET", {{"If-Modified-Since", MDate}}, 100, M, 304, {}, {{LM, MDate}}},
    PlanCase{"IMS later", "HEAD", {{"If-Modified-Since", After}}, 100, M, 304, {}, {{LM, MDate}}},
    PlanCase{"IMS earlier", "GET", {{"If-Modified-Since", Before}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"IMS on POST", "POST", {{"If-Modified-Since", MDate}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"IMS not a date", "GET", {{"If-Modified-Since", "yesterday"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"IMS without time", "GET", {{"If-Modified-Since", MDate}}, 100, 0, 200, {},
             {{AR, "bytes"}, {CL, "100"}}},
    PlanCase{"IMS RFC 850", "GET", {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, 100, M, 304, {},
             {{LM, MDate}}},
    PlanCase{"IMS asctime", "GET", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 100, M, 304, {},
             {{LM, MDate}}},
    PlanCase{"IMS earlier with range", "GET", {{"If-Modified-Since", Before}, {"Range", "bytes=0-0"}}, 100, M,
             206, {{0, 1}}, {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 0-0/100"}, {CL, "1"}}},
    PlanCase{"IUS earlier", "GET", {{"If-Unmodified-Since", Before}}, 100, M, 412, {}, {{LM, MDate}}},
    PlanCase{"IUS earlier on PUT", "PUT", {{"If-Unmodified-Since", Before}}, 100, M, 412, {}, {{LM, MDate}}},
    PlanCase{"IUS equal", "GET", {{"If-Unmodified-Since", MDate}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"IUS before IMS", "GET", {{"If-Unmodified-Since", Before}, {"If-Modified-Since", MDate}}, 100, M,
             412, {}, {{LM, MDate}}},
    PlanCase{"If-Range same date", "GET", {{"If-Range", MDate}, {"Range", "bytes=0-9"}}, 100, M, 206, {{0, 10}},
             {{LM, MDate}, {AR, "bytes"}, {CR, "bytes 0-9/100"}, {CL, "10"}}},
    PlanCase{"If-Range other date", "GET", {{"If-Range", Before}, {"Range", "bytes=0-9"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"If-Range later date", "GET", {{"If-Range", After}, {"Range", "bytes=0-9"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"If-Range entity tag", "GET", {{"If-Range", "\"abc\""}, {"Range", "bytes=0-9"}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"If-Range without time", "GET", {{"If-Range", MDate}, {"Range", "bytes=0-9"}}, 100, 0, 200, {},
             {{AR, "bytes"}, {CL, "100"}}},
    PlanCase{"If-None-Match star", "GET", {{"If-None-Match", "*"}}, 100, M, 304, {}, {{LM, MDate}}},
    PlanCase{"If-None-Match star on POST", "POST", {{"If-None-Match", "*"}}, 100, M, 412, {}, {{LM, MDate}}},
    PlanCase{"If-None-Match tag beats IMS", "GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", MDate}},
             100, M, 200, {}, {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}},
    PlanCase{"If-Match tag", "GET", {{"If-Match", "\"x\""}}, 100, M, 412, {}, {{LM, MDate}}},
    PlanCase{"If-Match star", "GET", {{"If-Match", "*"}, {"If-Unmodified-Since", Before}}, 100, M, 200, {},
             {{LM, MDate}, {AR, "bytes"}, {CL, "100"}}}),
    [](const auto& info) {
        std::string n;
        for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });
// clang-format on

TEST(HttpDate, ParsesTheThreeForms) {
    const std::vector<std::pair<std::string, std::time_t>> cases = {
        {MDate, M},
        {"sun, 06 nov 1994 08:49:37 GMT", M},
        {"Sunday, 06-Nov-94 08:49:37 GMT", M},
        {"Sun Nov  6 08:49:37 1994", M},
        {"Tue Feb 29 00:00:00 2000", 951782400},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {"Saturday, 01-Jan-22 00:00:00 GMT", 1640995200},
        {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
        {"Sun, 6 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:37 GMT x", -1},
        {"Sun, 31 Nov 1994 08:49:37 GMT", -1},
        {"Mon, 29 Feb 1900 00:00:00 GMT", -1},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
        {"", -1},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(vt::http::parseHTTPDate(text), want) << text;
}

const std::string Alphabet = "abcdefghijklmnopqrstuvwxyz";

TEST(ServeBytes, WritesAMultipartBodyWithItsLength) {
    auto r = request("GET", {{"Range", "bytes=0-1, 5-6,-2"}});
    RecordingWriter w;
    vt::http::serveBytes(w, r, Alphabet, M, "text/plain");
    EXPECT_EQ(w.code(), 206);
    const std::string type = w.headers().get("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string b = type.substr(prefix.size());
    EXPECT_EQ(b.size(), 60u);
    const std::string want =
        "--" + b + "\r\nContent-Range: bytes 0-1/26\r\nContent-Type: text/plain\r\n\r\nab" + "\r\n--" + b +
        "\r\nContent-Range: bytes 5-6/26\r\nContent-Type: text/plain\r\n\r\nfg" + "\r\n--" + b +
        "\r\nContent-Range: bytes 24-25/26\r\nContent-Type: text/plain\r\n\r\nyz" + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(w.body(), want);
    EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(want.size()));
}

TEST(ServeBytes, BoundaryDiffersPerReply) {
    auto r = request("GET", {{"Range", "bytes=0-1,5-6"}});
    RecordingWriter a, b;
    vt::http::serveBytes(a, r, Alphabet, M, "text/plain");
    vt::http::serveBytes(b, r, Alphabet, M, "text/plain");
    EXPECT_NE(a.headers().get("Content-Type"), b.headers().get("Content-Type"));
}

TEST(ServeBytes, SingleRangeAndWhole) {
    RecordingWriter part;
    vt::http::serveBytes(part, request("GET", {{"Range", "bytes=2-4"}}), Alphabet, M, "audio/mpeg");
    EXPECT_EQ(part.code(), 206);
    EXPECT_EQ(part.body(), "cde");
    EXPECT_EQ(part.headers().get("Content-Type"), "audio/mpeg");
    EXPECT_EQ(part.headers().get("Content-Range"), "bytes 2-4/26");

    RecordingWriter whole;
    vt::http::serveBytes(whole, request("GET", {}), Alphabet, M, "audio/mpeg");
    EXPECT_EQ(whole.code(), 200);
    EXPECT_EQ(whole.body(), Alphabet);
    EXPECT_EQ(whole.headers().get("Content-Length"), "26");
    EXPECT_EQ(whole.headers().get("Last-Modified"), MDate);
}

TEST(ServeBytes, HeadSendsHeadersAlone) {
    RecordingWriter w;
    vt::http::serveBytes(w, request("HEAD", {}), Alphabet, M, "audio/mpeg");
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.body(), "");
    EXPECT_EQ(w.headers().get("Content-Length"), "26");
    EXPECT_EQ(w.headers().get("Content-Type"), "audio/mpeg");
}

TEST(ServeBytes, NotModifiedDropsBodyHeaders) {
    RecordingWriter w;
    w.header().set("Content-Type", "audio/mpeg");
    vt::http::serveBytes(w, request("GET", {{"If-Modified-Since", MDate}}), Alphabet, M, "audio/mpeg");
    EXPECT_EQ(w.code(), 304);
    EXPECT_EQ(w.body(), "");
    EXPECT_FALSE(w.headers().has("Content-Type"));
    EXPECT_FALSE(w.headers().has("Content-Length"));
    EXPECT_EQ(w.headers().get("Last-Modified"), MDate);
}

TEST(ServeBytes, UnsatisfiableRangeIsAPlainTextError) {
    RecordingWriter w;
    vt::http::serveBytes(w, request("GET", {{"Range", "bytes=26-"}}), Alphabet, M, "audio/mpeg");
    EXPECT_EQ(w.code(), 416);
    EXPECT_EQ(w.headers().get("Content-Range"), "bytes */26");
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.body(), "invalid range: failed to overlap\n");
}

// Counts the writes, to show a file goes out in pieces rather than whole.
class PieceWriter : public RecordingWriter {
  public:
    bool write(std::string_view data) override {
        largest = std::max(largest, data.size());
        return RecordingWriter::write(data);
    }
    std::size_t largest = 0;
};

TEST(ServeFile, StreamsRangesFromTheFileInPieces) {
    vt::test::TempDir dir;
    std::string content;
    for (int i = 0; i < 300000; ++i)
        content += static_cast<char>('a' + (i * 7) % 26);
    vt::test::writeFile(dir.file("a.mp3"), content);
    vt::platform::File file = vt::platform::File::openRead(dir.file("a.mp3"));
    ASSERT_TRUE(file.isOpen()) << file.error();

    PieceWriter whole;
    vt::http::serveFile(whole, request("GET", {}), file, content.size(), M, "audio/mpeg");
    EXPECT_EQ(whole.code(), 200);
    EXPECT_EQ(whole.body(), content);
    EXPECT_LE(whole.largest, 65536u);

    PieceWriter part;
    vt::http::serveFile(part, request("GET", {{"Range", "bytes=65000-200000"}}), file, content.size(), M,
                        "audio/mpeg");
    EXPECT_EQ(part.code(), 206);
    EXPECT_EQ(part.body(), content.substr(65000, 135001));
    EXPECT_EQ(part.headers().get("Content-Length"), "135001");

    PieceWriter multi;
    vt::http::serveFile(multi, request("GET", {{"Range", "bytes=0-2,-3"}}), file, content.size(), M,
                        "audio/mpeg");
    EXPECT_EQ(multi.code(), 206);
    EXPECT_NE(multi.body().find("\r\n\r\n" + content.substr(0, 3) + "\r\n"), std::string::npos);
    EXPECT_NE(multi.body().find("\r\n\r\n" + content.substr(content.size() - 3) + "\r\n"), std::string::npos);
    EXPECT_EQ(multi.headers().get("Content-Length"), std::to_string(multi.body().size()));
}

} // namespace
