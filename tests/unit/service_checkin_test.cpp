#include "appdata/log.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "service/checkin.hpp"
#include "service/service.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>

namespace {

using vt::test::platformText;

// The service as the test wants it to answer, and what reached it.
struct FakeService {
    std::mutex lock;
    int status = 200;
    std::string reply;
    int calls = 0;
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;

    vt::http::Handler handler() {
        return [this](vt::http::ResponseWriter& w, vt::http::Request& r) {
            std::lock_guard hold(lock);
            ++calls;
            method = r.method;
            path = r.path;
            headers = r.headers.fields();
            body = r.readBody(1 << 20).value_or("<unreadable>");
            w.header().set("Content-Type", "application/json");
            w.writeHeader(status);
            w.write(reply);
        };
    }
};

class CheckInTest : public ::testing::Test {
  protected:
    vt::test::TestFolders home;
    FakeService service;
    std::unique_ptr<vt::http::BackgroundServer> upstream;
    vt::http::Client client;
    std::unique_ptr<vt::service::Remote> remote;
    const std::string installId = "0f1e2d3c-4b5a-4697-8877-665544332211";

    void SetUp() override {
        ASSERT_TRUE(vt::appdata::openLogFile(home.dir().file("test.log")));
        upstream = std::make_unique<vt::http::BackgroundServer>(service.handler());
        remote = std::make_unique<vt::service::Remote>(upstream->url(), client);
    }
    void TearDown() override {
        upstream.reset();
        vt::appdata::closeLogFile();
    }
    vt::service::checkinOutcome checkIn(std::int64_t saved = 2) {
        return vt::service::checkIn(*remote, installId, saved);
    }
    void launchCheckIn() { vt::service::launchCheckIn(*remote, installId, 2); }
    void answer(int status, std::string reply) {
        std::lock_guard hold(service.lock);
        service.status = status;
        service.reply = std::move(reply);
    }
    std::string log() const { return vt::test::readFile(home.dir().file("test.log")); }
};

TEST_F(CheckInTest, SendsTheCompactBodyWithTheCount) {
    answer(200, R"({"latest":"1.0.1","url":"https://example.invalid/get","notes":"Faster <b>saves</b>"})");

    vt::service::checkinOutcome out = checkIn(2);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.result.Latest, "1.0.1");
    EXPECT_EQ(out.result.URL, "https://example.invalid/get");
    EXPECT_EQ(out.result.Notes, "Faster <b>saves</b>");

    std::lock_guard hold(service.lock);
    EXPECT_EQ(service.method, "POST");
    EXPECT_EQ(service.path, "/api/checkin");
    EXPECT_EQ(service.body, R"({"install_id":"0f1e2d3c-4b5a-4697-8877-665544332211","os":")" +
                                std::string(platformText) + R"(","saved":2,"version":"1.0.0"})");
    std::map<std::string, std::string> sent; // by lower-case name
    for (const auto& [name, value] : service.headers) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        sent[lower] = value;
    }
    EXPECT_EQ(sent["content-type"], "application/json");
    EXPECT_EQ(sent["user-agent"], "Veltrino/1.0.0 (desktop)");
    EXPECT_EQ(vt::test::requestFieldNames(service.headers),
              (std::set<std::string>{"content-length", "content-type", "host", "user-agent"}));
}

struct ReplyCase {
    const char* name;
    int status;
    std::string reply;
    std::string error; // exact error; "*" for any decoder error
    vt::service::checkinResult want;
};

class CheckInReplyTest : public CheckInTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CheckInReplyTest, ReplyDecidesTheOutcome) {
    const ReplyCase& c = GetParam();
    answer(c.status, c.reply);
    vt::service::checkinOutcome out = checkIn();
    if (c.error.empty()) {
        ASSERT_TRUE(out.ok()) << out.error;
        EXPECT_EQ(out.result.Latest, c.want.Latest);
        EXPECT_EQ(out.result.URL, c.want.URL);
        EXPECT_EQ(out.result.Notes, c.want.Notes);
    } else if (c.error == "*") {
        EXPECT_FALSE(out.ok());
        EXPECT_EQ(out.error.find("check-in returned"), std::string::npos) << out.error;
    } else {
        EXPECT_EQ(out.error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInReplyTest,
    ::testing::Values(
        ReplyCase{"OnlyLatest", 200, R"({"latest":"2.0.0"})", "", {"2.0.0", "", ""}},
        ReplyCase{"OtherKeysIgnored", 200, R"({"url":"u","extra":[1],"Notes":"n"})", "", {"", "u", "n"}},
        ReplyCase{"TrailingContentIgnored", 200, R"({"latest":"1"} <html>)", "", {"1", "", ""}},
        ReplyCase{"Null", 200, "null", "", {}},
        ReplyCase{"NotFound", 404, R"({"latest":"9"})", "check-in returned 404", {}},
        ReplyCase{"ServerError", 500, "", "check-in returned 500", {}},
        ReplyCase{"NoContent", 204, "", "check-in returned 204", {}},
        ReplyCase{"NotJSON", 200, "<html>busy</html>", "*", {}}, ReplyCase{"EmptyBody", 200, "", "*", {}},
        ReplyCase{"LatestAsNumber", 200, R"({"latest":2})", "*", {}},
        ReplyCase{"Array", 200, R"([{"latest":"2"}])", "*", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckInTest, LaunchCheckInLogsThePublishedVersionQuoted) {
    answer(200, R"({"latest":"1.0.1 \"beta\""})");
    launchCheckIn();
    std::string text = log();
    EXPECT_NE(text.find(" check-in ok, published version: \"1.0.1 \\\"beta\\\"\"\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("check-in failed"), std::string::npos);
}

TEST_F(CheckInTest, LaunchCheckInOfflineLogsOneLine) {
    int port = upstream->port();
    upstream.reset(); // nothing listens there now
    remote = std::make_unique<vt::service::Remote>("http://127.0.0.1:" + std::to_string(port), client);
    launchCheckIn();
    std::string text = log();
    auto at = text.find(" check-in failed (offline?): ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(text.find('\n', at) - at,
              std::string(" check-in failed (offline?): ").size()); // an error text follows
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(CheckInTest, LaunchCheckInLogsAStatusFailure) {
    answer(503, "");
    launchCheckIn();
    EXPECT_NE(log().find(" check-in failed (offline?): check-in returned 503\n"), std::string::npos) << log();
}

TEST(CheckInBody, KeysInOrderAndEscaped) {
    EXPECT_EQ(vt::service::checkinBody("a<b", 12), R"({"install_id":"a\u003cb","os":")" +
                                                       std::string(platformText) +
                                                       R"(","saved":12,"version":"1.0.0"})");
}

} // namespace
