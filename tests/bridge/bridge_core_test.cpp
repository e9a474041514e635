#include "bridge/embedded_ui.hpp"
#include "bridge/server.hpp"
#include "bridge/token.hpp"
#include "http/client.hpp"
#include "http/json_reply.hpp"
#include "native_fixture.hpp"
#include "support/test_support.hpp"

#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace vt;

namespace {

struct Reply {
    int status;
    http::Headers headers;
    std::string body;
};

Reply get(const bridge::server& srv, const std::string& target,
          std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& method = "GET") {
    // A redirect is the reply under test, never followed on the quiet.
    http::ClientOptions noRedirects;
    noRedirects.maxRedirects = 0;
    http::Client client(noRedirects);
    http::ClientRequest request;
    request.method = method;
    request.url = srv.url2(target);
    request.headers = std::move(headers);
    auto reply = client.fetch(request);
    EXPECT_TRUE(reply.ok()) << reply.error;
    return {reply.status, reply.headers, reply.body};
}

class BridgeCore : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = bridge::startServer(config());
        ASSERT_TRUE(started) << started.error();
        srv = std::move(*started);
    }
    bridge::BridgeConfig config() const { return test::testBridgeConfig(home, "http://127.0.0.1:9"); }
    test::TestFolders home;
    std::unique_ptr<bridge::server> srv;
};

TEST_F(BridgeCore, RecordCarriesPortTokenAndAddresses) {
    EXPECT_GT(srv->port, 0);
    ASSERT_EQ(srv->token.size(), 32u);
    EXPECT_EQ(srv->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(srv->url, "http://127.0.0.1:" + std::to_string(srv->port) + "/?t=" + srv->token);
    EXPECT_EQ(srv->url2("/native/info"), "http://127.0.0.1:" + std::to_string(srv->port) + "/native/info");
}

TEST_F(BridgeCore, TwoStartsGiveDifferentPortsAndTokens) {
    auto second = bridge::startServer(config());
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)->port, srv->port);
    EXPECT_NE((*second)->token, srv->token);
}

TEST_F(BridgeCore, TokenComesFromTheConfiguredRandomSourceAndItsFailureStopsTheStart) {
    bridge::BridgeConfig given = config();
    given.random = [](void* out, std::size_t size) {
        std::memset(out, 0xAB, size);
        return true;
    };
    auto fixed = bridge::startServer(given);
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ((*fixed)->token, "abababababababababababababababab");

    given.random = [](void*, std::size_t) { return false; };
    auto failed = bridge::startServer(given);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the system's random source failed");
}

TEST_F(BridgeCore, GuardRefusesWithTheJSONConvention) {
    auto r = get(*srv, "/native/library");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(r.body, "{\"error\":\"bad token\"}\n");
}

TEST_F(BridgeCore, GuardTable) {
    // The guarded handler records that it ran; the refusal never reaches it.
    bool ran = false;
    auto handler = srv->guard([&](http::ResponseWriter& w, http::Request&) {
        ran = true;
        w.write("in");
    });
    std::string upper = srv->token;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string name;
        std::string header; // "<none>" for absent
        std::string query;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"header", srv->token, "", true},
        {"query only", "<none>", "t=" + srv->token, true},
        {"empty header and query", "", "t=" + srv->token, true},
        {"absent", "<none>", "", false},
        {"capital letters", upper, "", false},
        {"capital letters in query", "<none>", "t=" + upper, false},
        {"wrong header beats right query", "0123", "t=" + srv->token, false},
        {"first query value counts", "<none>", "t=x&t=" + srv->token, false},
        {"percent-decoded query", "<none>",
         "t=" + srv->token.substr(0, 31) + "%" + fmt::format("{:02x}", static_cast<int>(srv->token.back())),
         true},
        {"prefix of the token", srv->token.substr(0, 31), "", false},
        {"token with more after it", srv->token + "0", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran = false;
        auto r = http::makeRequest("GET", "/native/x" + (c.query.empty() ? "" : "?" + c.query));
        if (c.header != "<none>") r.headers.set("x-vt-token", c.header);
        http::RecordingWriter w;
        handler(w, r);
        EXPECT_EQ(ran, c.passes);
        EXPECT_EQ(w.code(), c.passes ? 200 : 403);
    }
}

TEST_F(BridgeCore, TokenComparisonNeedsEqualLengthAndBytes) {
    EXPECT_TRUE(bridge::tokenEquals("abc", "abc"));
    EXPECT_FALSE(bridge::tokenEquals("abd", "abc"));
    EXPECT_FALSE(bridge::tokenEquals("ab", "abc"));
    EXPECT_FALSE(bridge::tokenEquals("", "abc"));
    EXPECT_FALSE(bridge::tokenEquals(std::string("abc\0", 4), "abc"));
}

TEST_F(BridgeCore, PageAndAssetsServedFromMemory) {
    struct Case {
        std::string target;
        int status;
        std::string type;
        std::string file;
        std::string location = ""; // a 301's Location, which must lead to no file
    };
    const std::vector<Case> cases = {
        {"/", 200, "text/html; charset=utf-8", "index.html"},
        {"/?t=anything&x=1", 200, "text/html; charset=utf-8", "index.html"},
        {"/app.css", 200, "text/css; charset=utf-8", "app.css"},
        {"/app.js?v=2", 200, "text/javascript; charset=utf-8", "app.js"},
        {"/icon.png", 200, "image/png", "icon.png"},
        {"/missing.js", 404, "text/plain; charset=utf-8", ""},
        {"/native/other", 404, "text/plain; charset=utf-8", ""},
        {"/native/save/more", 404, "text/plain; charset=utf-8", ""},
        {"/%2e%2e/CMakeLists.txt", 301, "text/html; charset=utf-8", "", "/CMakeLists.txt"},
        {"/app.js%00", 404, "text/plain; charset=utf-8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = get(*srv, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.get("Content-Type"), c.type);
        // The page's address holds the token: what the page and its stylesheet load names no referrer.
        if (c.status != 301) {
            EXPECT_EQ(r.headers.get("Referrer-Policy"), "no-referrer");
        }
        if (!c.location.empty()) {
            EXPECT_EQ(r.headers.get("Location"), c.location);
            auto followed = get(*srv, c.location);
            EXPECT_EQ(followed.status, 404);
            EXPECT_EQ(followed.body, "404 page not found\n");
            continue;
        }
        if (c.file.empty()) {
            EXPECT_EQ(r.body, "404 page not found\n");
            continue;
        }
        std::string want;
        for (const auto& f : bridge::embeddedUI())
            if (f.name == c.file) want = std::string(f.content);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(r.body, want);
    }
}

TEST_F(BridgeCore, IndexHtmlAndSubtreeRootsRedirect) {
    http::Client client(http::ClientOptions{std::chrono::seconds(5), 0});
    for (auto [target, location] :
         std::vector<std::pair<std::string, std::string>>{{"/index.html", "./"},
                                                          {"/api?x=1", "/api/?x=1"},
                                                          {"/native/file", "/native/file/"},
                                                          {"/native//info?t=1", "/native/info?t=1"}}) {
        http::ClientRequest request;
        request.url = srv->url2(target);
        auto reply = client.fetch(request);
        EXPECT_EQ(reply.status, 301) << target;
        EXPECT_EQ(reply.headers.get("Location"), location) << target;
    }
}

TEST_F(BridgeCore, EmbeddedPageIsTheRealDocument) {
    ASSERT_EQ(bridge::embeddedUI().size(), 4u);
    std::string index(bridge::embeddedUI()[0].content);
    EXPECT_NE(index.find("<title>Veltrino</title>"), std::string::npos);
    // The same policy as the page's reply, for an engine that reads only the document.
    EXPECT_NE(index.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
    EXPECT_NE(index.find("/app.css"), std::string::npos);
    EXPECT_NE(index.find("/app.js"), std::string::npos);
    // The notifications' icon: the brand mark as a 128 by 128 PNG.
    std::string_view icon = bridge::embeddedUI()[3].content;
    ASSERT_GE(icon.size(), 24u);
    EXPECT_EQ(icon.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    auto bigEndian = [&](size_t at) {
        return (unsigned char)icon[at] << 24 | (unsigned char)icon[at + 1] << 16 |
               (unsigned char)icon[at + 2] << 8 | (unsigned char)icon[at + 3];
    };
    EXPECT_EQ(bigEndian(16), 128u); // the width and height in the header chunk
    EXPECT_EQ(bigEndian(20), 128u);
}

TEST(WriteJSON, HeadersEscapesAndLineFeed) {
    http::RecordingWriter w;
    w.header().set("Content-Type", "text/html");
    w.header().set("Cache-Control", "max-age=60");
    http::writeJSON(w, 418, text::Json{{"b", "<b>"}, {"a", 1}});
    EXPECT_EQ(w.code(), 418);
    EXPECT_EQ(w.headers().get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.headers().get("Cache-Control"), "no-store");
    EXPECT_EQ(w.body(), "{\"a\":1,\"b\":\"\\u003cb\\u003e\"}\n");
    EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(w.body().size()));
}

} // namespace
