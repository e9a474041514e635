// The proxy in the real bridge server, against a fake service in the same process that records what
// arrived and answers as each case needs.
#include "bridge/server.hpp"
#include "http/server.hpp"
#include "native_fixture.hpp"
#include "support/accept_loop.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string valueOf(const Fields& fields, const std::string& name) {
    for (const auto& [k, v] : fields)
        if (lower(k) == lower(name)) return v;
    return "<absent>";
}

std::set<std::string> namesOf(const Fields& fields) {
    std::set<std::string> names;
    for (const auto& f : fields)
        names.insert(lower(f.first));
    return names;
}

using vt::test::Gate;

struct Arrived {
    std::string method;
    std::string target;
    Fields headers;
    std::string body;
};

// The fake service.
class Service {
  public:
    Service() : server_([this](vt::http::ResponseWriter& w, vt::http::Request& r) { handle(w, r); }) {}
    ~Service() {
        pageSawFirst.open();
        longDone.open();
    }
    std::string url() const { return server_.url(); }
    std::vector<Arrived> arrived() {
        std::lock_guard hold(m_);
        return arrived_;
    }

    Gate pageSawFirst;
    std::atomic<bool> waitedForPage{false};
    Gate longDone;
    std::atomic<bool> longAllWritten{false};

  private:
    void handle(vt::http::ResponseWriter& w, vt::http::Request& r) {
        Arrived a{r.method, r.target, r.headers.fields(), r.readBody(4 << 20).value_or("<unreadable>")};
        {
            std::lock_guard hold(m_);
            arrived_.push_back(a);
        }
        w.header().set("Set-Cookie", "session=1");
        w.header().set("X-Service", "yes");
        if (r.path == "/api/missing") {
            w.header().set("Content-Type", "application/json");
            w.writeHeader(404);
            w.write("{\"error\":\"no such track\"}");
        } else if (r.path == "/api/untyped") {
            w.write("plain bytes");
        } else if (r.path == "/api/nothing") {
            w.writeHeader(204);
        } else if (r.path == "/api/stream") {
            w.header().set("Content-Type", "text/event-stream");
            w.write("first");
            w.flush();
            waitedForPage = pageSawFirst.wait();
            w.write("second");
        } else if (r.path == "/api/long") {
            // One piece more before waiting for the page: Wine's client hands a chunk over only when the
            // next begins, and the page must see "first" while most of the reply is still to come.
            w.write("first");
            w.flush();
            bool all = w.write(std::string(65536, 'x')) && w.flush();
            pageSawFirst.wait();
            for (int i = 1; i < 64 && all; ++i)
                all = w.write(std::string(65536, 'x')) && w.flush();
            longAllWritten = all;
            longDone.open();
        } else {
            w.header().set("Content-Type", "application/json");
            w.header().set("Location", "/elsewhere");
            w.write("{\"ok\":true}");
        }
    }

    vt::http::BackgroundServer server_;
    std::mutex m_;
    std::vector<Arrived> arrived_;
};

using vt::test::RawClient;
// Reads end when the bridge closes the connection; this only bounds a broken run.
constexpr int wholeReply = 120000;

struct Reply {
    int status = 0;
    Fields headers;
    std::string body;
    bool whole = false; // the framing came to its end: the final chunk, or every byte declared
};

Reply parseReply(const std::string& raw) {
    Reply r;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::string head = raw.substr(0, end);
    std::string body = raw.substr(end + 4);
    r.status = std::stoi(head.substr(9, 3));
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        std::size_t next = head.find("\r\n", pos + 2);
        std::string line =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
        pos = next;
    }
    if (lower(valueOf(r.headers, "Transfer-Encoding")) == "chunked") {
        std::string out;
        std::size_t p = 0;
        for (;;) {
            std::size_t eol = body.find("\r\n", p);
            if (eol == std::string::npos) break;
            std::size_t size = std::stoul(body.substr(p, eol - p), nullptr, 16);
            if (size == 0) {
                r.whole = body.compare(eol + 2, 2, "\r\n") == 0;
                break;
            }
            out += body.substr(eol + 2, size);
            p = eol + 2 + size + 2;
        }
        body = out;
    } else {
        const std::string length = valueOf(r.headers, "Content-Length");
        r.whole = length != "<absent>" && body.size() == std::stoull(length);
    }
    r.body = body;
    return r;
}

class BridgeProxy : public ::testing::Test {
  protected:
    void SetUp() override { useService(service_.url()); }
    void TearDown() override { bridge_.reset(); }

    // (Re)starts the bridge over the test's folders with this remote service.
    void useService(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
        bridge_.reset();
        vt::bridge::BridgeConfig config = vt::test::testBridgeConfig(home_, url);
        config.client.timeout = timeout;
        auto started = vt::bridge::startServer(std::move(config));
        ASSERT_TRUE(started) << started.error();
        bridge_ = std::move(*started);
    }

    // The Host field of a request addressed to the bridge.
    std::string hostField() const { return "Host: 127.0.0.1:" + std::to_string(bridge_->port) + "\r\n"; }

    // Sends one request (closing the connection after it) and gives the reply.
    Reply request(const std::string& method, const std::string& target, const std::string& body = {},
                  const std::string& extraHeaders = {}) {
        RawClient c(bridge_->port);
        std::string text =
            method + " " + target + " HTTP/1.1\r\n" + hostField() + "Connection: close\r\n" + extraHeaders;
        if (!body.empty() || method == "POST")
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        c.send(text);
        return parseReply(c.receive(wholeReply));
    }

    Arrived onlyArrival() {
        auto all = service_.arrived();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Arrived{} : all.back();
    }

    vt::test::TestFolders home_;
    Service service_;
    std::unique_ptr<vt::bridge::server> bridge_;
};

TEST_F(BridgeProxy, ForwardsPathAndQueryByteForByteWithExactlyTwoHeaders) {
    const std::string target = "/api/tracks?limit=30&offset=0&q=&genre=&sort=latest&x=%2F+%20";
    Reply reply =
        request("GET", target, "",
                "X-VT-Token: 0123456789abcdef0123456789abcdef\r\nCookie: a=b\r\nRange: bytes=0-1\r\n"
                "Accept: text/html\r\nContent-Type: text/plain\r\nUser-Agent: Page\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true}");
    Arrived a = onlyArrival();
    EXPECT_EQ(a.method, "GET");
    EXPECT_EQ(a.target, target);
    EXPECT_EQ(vt::test::requestFieldNames(a.headers),
              (std::set<std::string>{"host", "content-type", "user-agent"}));
    EXPECT_EQ(valueOf(a.headers, "Content-Type"), "application/json");
    EXPECT_EQ(valueOf(a.headers, "User-Agent"), "Veltrino/1.0.0 (desktop)");
    EXPECT_EQ(a.body, "");
}

TEST_F(BridgeProxy, EmptyQueryAddsNoQuestionMark) {
    request("GET", "/api/stats");
    request("GET", "/api/stats?");
    auto all = service_.arrived();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].target, "/api/stats");
    EXPECT_EQ(all[1].target, "/api/stats");
}

struct TargetCase {
    std::string sent;
    std::string arrived;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.sent;
}

class BridgeProxyTargets : public BridgeProxy, public ::testing::WithParamInterface<TargetCase> {};

// The decoded path is read as an address again: escapes that mean separators act as separators.
TEST_P(BridgeProxyTargets, ReadsTheDecodedPathAsAnAddress) {
    request("GET", GetParam().sent);
    EXPECT_EQ(onlyArrival().target, GetParam().arrived);
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeProxyTargets,
                         ::testing::Values(TargetCase{"/api/job/abc123", "/api/job/abc123"},
                                           TargetCase{"/api/job/a%62c", "/api/job/abc"},
                                           TargetCase{"/api/a%20b", "/api/a%20b"},
                                           TargetCase{"/api/a%3Fx=1", "/api/a?x=1"},
                                           TargetCase{"/api/a%3Fx=1?y=2", "/api/a?x=1?y=2"},
                                           TargetCase{"/api/a%23frag?y=2", "/api/a"},
                                           TargetCase{"/api/a%2Fb", "/api/a/b"},
                                           TargetCase{"/api/caf%C3%A9", "/api/caf%C3%A9"}));

TEST_F(BridgeProxy, UnparsableTargetIs500) {
    Reply reply = request("GET", "/api/100%25");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(valueOf(reply.headers, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, "{\"error\":\"parse \\\"" + service_.url() + "/api/100%\\\": invalid URL escape " +
                              "\\\"%\\\"\"}\n");
    EXPECT_TRUE(service_.arrived().empty());
}

struct TagCase {
    std::string path;
    std::string sent;
    std::string arrived;
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.path << " " << c.sent;
}

class BridgeProxyTag : public BridgeProxy, public ::testing::WithParamInterface<TagCase> {};

TEST_P(BridgeProxyTag, TagsOnlyJSONObjectsSentToGenerate) {
    const TagCase& c = GetParam();
    Reply reply = request("POST", c.path, c.sent, "Content-Type: text/plain\r\n");
    EXPECT_EQ(reply.status, 200);
    Arrived a = onlyArrival();
    EXPECT_EQ(a.method, "POST");
    EXPECT_EQ(a.body, c.arrived);
    EXPECT_EQ(valueOf(a.headers, "Content-Length"), std::to_string(c.arrived.size()));
    EXPECT_EQ(valueOf(a.headers, "Content-Type"), "application/json");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeProxyTag,
    ::testing::Values(
        TagCase{"/api/generate", R"({"title":"A","duration":120})",
                R"({"client":"desktop","duration":120,"title":"A"})"},
        TagCase{"/api/generate", R"({"client":"web"})", R"({"client":"desktop"})"},
        TagCase{"/api/generate", " {} \n", R"({"client":"desktop"})"},
        TagCase{"/api/generate", R"({"z":{"b":1,"a":[1,"<&>"]}})",
                R"({"client":"desktop","z":{"a":[1,"\u003c\u0026\u003e"],"b":1}})"},
        TagCase{"/api/v2/generate", R"({"a":1})", R"({"a":1,"client":"desktop"})"},
        TagCase{"/api/generate", R"({"duration":120.0,"gain":1e2,"rate":0.1,"tiny":1e-7,"zero":-0})",
                R"({"client":"desktop","duration":120,"gain":100,"rate":0.1,"tiny":1e-7,"zero":-0})"},
        TagCase{"/api/generate", R"({"a":[-0.0,1e21,-1e-07,123456789012345678901,2E-0]})",
                R"({"a":[-0,1e+21,-1e-7,123456789012345680000,2],"client":"desktop"})"},
        TagCase{"/api/generate", "[1,2]", "[1,2]"}, TagCase{"/api/generate", "null", "null"},
        TagCase{"/api/generate", "\"text\"", "\"text\""}, TagCase{"/api/generate", "42", "42"},
        TagCase{"/api/generate", "", ""}, TagCase{"/api/generate", "not json", "not json"},
        TagCase{"/api/generate", R"({"a":1} trailing)", R"({"a":1} trailing)"},
        TagCase{"/api/generate", R"({"a":1}{"b":2})", R"({"a":1}{"b":2})"},
        TagCase{"/api/generate", R"({"a":1)", R"({"a":1)"},
        TagCase{"/api/generated", R"({"a":1})", R"({"a":1})"},
        TagCase{"/api/generate/x", R"({"a":1})", R"({"a":1})"},
        TagCase{"/api/checkin", R"({"b": 1, "a": 2})", R"({"b": 1, "a": 2})"}));

TEST_F(BridgeProxy, DeeplyNestedBodyGoesUpUnchanged) {
    std::string body = "{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
    request("POST", "/api/generate", body);
    EXPECT_EQ(onlyArrival().body, body);
}

TEST_F(BridgeProxy, BodyIsCutAtOneMebibyte) {
    std::string body(1048577, 'a');
    body.back() = 'Z';
    Reply reply = request("POST", "/api/upload", body);
    EXPECT_EQ(reply.status, 200);
    Arrived a = onlyArrival();
    EXPECT_EQ(a.body.size(), 1048576u);
    EXPECT_EQ(a.body, body.substr(0, 1048576));
}

TEST_F(BridgeProxy, UnreadableBodyIs400) {
    RawClient c(bridge_->port);
    c.send("POST /api/generate HTTP/1.1\r\n" + hostField() + "Transfer-Encoding: chunked\r\n\r\nzz\r\n");
    Reply reply = parseReply(c.receive(wholeReply));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{\"error\":\"unreadable body\"}\n");
    EXPECT_EQ(valueOf(reply.headers, "Cache-Control"), "no-store");
    EXPECT_TRUE(service_.arrived().empty());
}

class BridgeProxyMethods : public BridgeProxy, public ::testing::WithParamInterface<std::string> {};

TEST_P(BridgeProxyMethods, OtherMethodsGoUpWithoutBody) {
    Reply reply = request(GetParam(), "/api/thing", "{\"x\":1}", "Content-Type: application/json\r\n");
    EXPECT_EQ(reply.status, 200);
    Arrived a = onlyArrival();
    EXPECT_EQ(a.method, GetParam());
    EXPECT_EQ(a.body, "");
    EXPECT_NE(valueOf(a.headers, "Content-Length"), "7");
    EXPECT_EQ(valueOf(a.headers, "Transfer-Encoding"), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeProxyMethods, ::testing::Values("PUT", "PATCH", "DELETE", "GET"));

TEST_F(BridgeProxy, ErrorReplyPassesThroughWithOnlyItsType) {
    Reply reply = request("GET", "/api/missing");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"error\":\"no such track\"}");
    EXPECT_EQ(valueOf(reply.headers, "Content-Type"), "application/json");
    EXPECT_EQ(valueOf(reply.headers, "Cache-Control"), "no-store");
    // Only what the proxy sets and what the local server adds for framing.
    for (const auto& name : namesOf(reply.headers)) {
        EXPECT_TRUE((std::set<std::string>{"content-type", "cache-control", "date", "content-length",
                                           "transfer-encoding", "connection"})
                        .count(name))
            << name;
    }
}

TEST_F(BridgeProxy, MissingContentTypeStaysEmpty) {
    Reply reply = request("GET", "/api/untyped");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "plain bytes");
    EXPECT_EQ(valueOf(reply.headers, "Content-Type"), "");
    EXPECT_EQ(valueOf(reply.headers, "Location"), "<absent>");
}

TEST_F(BridgeProxy, StatusWithoutBodyPassesThrough) {
    Reply reply = request("DELETE", "/api/nothing");
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(valueOf(reply.headers, "Cache-Control"), "no-store");
}

TEST_F(BridgeProxy, UnreachableServiceIs502) {
    int port;
    {
        vt::http::BackgroundServer closed([](vt::http::ResponseWriter&, vt::http::Request&) {});
        port = closed.port();
    }
    useService("http://127.0.0.1:" + std::to_string(port));
    Reply reply = request("GET", "/api/stats");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(valueOf(reply.headers, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(valueOf(reply.headers, "Cache-Control"), "no-store");
    EXPECT_TRUE(reply.body.starts_with("{\"error\":\"127.0.0.1 unreachable: ")) << reply.body;
    EXPECT_TRUE(reply.body.ends_with("\"}\n")) << reply.body;
}

TEST_F(BridgeProxy, ServiceBodyLongerThanDeclaredReachesThePageAsDeclared) {
    vt::test::OneShotService overlong("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 11\r\n\r\n{\"ok\":true}{\"ok\":false}");
    useService(overlong.url());
    Reply reply = request("GET", "/api/stats");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true}");
}

TEST_F(BridgeProxy, ForwardsWithoutToken) {
    Reply reply = request("GET", "/api/genres");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(onlyArrival().target, "/api/genres");
}

TEST_F(BridgeProxy, StreamsTheReplyAsItArrives) {
    // Wine's WinHTTP, having handed over the last byte of a chunk, reads on to the next chunk's header
    // before the read returns, so the first piece waits for the service's next one: there the service
    // goes on at once, and what is checked is the reply as a whole.
    const bool heldBack = vt::test::underWine();
    if (heldBack) service_.pageSawFirst.open();
    RawClient c(bridge_->port);
    c.send("GET /api/stream HTTP/1.1\r\n" + hostField() + "Connection: close\r\n\r\n");
    if (!heldBack) {
        // The service holds back the rest until the page has seen the first piece.
        ASSERT_TRUE(c.receiveUntil("first", wholeReply));
        service_.pageSawFirst.open();
    }
    const std::string received = c.receive(wholeReply);
    if (!heldBack) {
        EXPECT_TRUE(service_.waitedForPage)
            << "the first piece reached the page only after the service finished";
    }
    Reply reply = parseReply(received);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "firstsecond");
    EXPECT_EQ(valueOf(reply.headers, "Content-Type"), "text/event-stream");
}

TEST_F(BridgeProxy, ServiceIsReadToItsEndWhenThePageLeaves) {
    {
        RawClient c(bridge_->port);
        c.send("GET /api/long HTTP/1.1\r\n" + hostField() + "Connection: close\r\n\r\n");
        ASSERT_TRUE(c.receiveUntil("first", wholeReply));
    } // the page goes away mid-reply
    service_.pageSawFirst.open();
    ASSERT_TRUE(service_.longDone.wait());
    // Every piece the service sent was taken: the upstream call was not cut when the page left.
    EXPECT_TRUE(service_.longAllWritten);
    EXPECT_EQ(request("GET", "/api/stats").status, 200);
}

// The service's framing reaches the page: a declared length as that length (no chunk framing to end), a
// streamed reply chunked.
struct FramingCase {
    std::string path;
    std::string length;   // the page's Content-Length
    std::string encoding; // the page's Transfer-Encoding
    std::string body;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.path;
}

class BridgeProxyFraming : public BridgeProxy, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(BridgeProxyFraming, KeepsTheServicesFraming) {
    Reply reply = request("GET", GetParam().path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.whole);
    EXPECT_EQ(reply.body, GetParam().body);
    EXPECT_EQ(valueOf(reply.headers, "Content-Length"), GetParam().length);
    EXPECT_EQ(lower(valueOf(reply.headers, "Transfer-Encoding")), GetParam().encoding);
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeProxyFraming,
                         ::testing::Values(FramingCase{"/api/stats", "11", "<absent>", "{\"ok\":true}"},
                                           FramingCase{"/api/untyped", "11", "<absent>", "plain bytes"}));

TEST_F(BridgeProxy, AStreamedReplyStaysChunked) {
    service_.pageSawFirst.open();
    Reply reply = request("GET", "/api/stream");
    EXPECT_TRUE(reply.whole);
    EXPECT_EQ(reply.body, "firstsecond");
    EXPECT_EQ(valueOf(reply.headers, "Content-Length"), "<absent>");
    EXPECT_EQ(lower(valueOf(reply.headers, "Transfer-Encoding")), "chunked");
}

// A reply the service cuts short, by closing early or by stalling until the time-out, reaches the page
// (and any HTTP client) as a broken one: never with the final chunk, never with every byte declared.
struct CutCase {
    const char* name;
    std::string reply;
    vt::test::OneShotService::Then then;
    std::string framing; // the page's Content-Length, or "chunked"
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgeProxyCut : public BridgeProxy, public ::testing::WithParamInterface<CutCase> {};

TEST_P(BridgeProxyCut, ReachesThePageAsAFailure) {
    const CutCase& c = GetParam();
    vt::test::OneShotService cut(c.reply, c.then);
    useService(cut.url(), std::chrono::seconds(2));
    if (c.framing == "chunked" && c.then == vt::test::OneShotService::Then::close && vt::test::underWine()) {
        // Wine's client takes a chunked body cut short for a whole one, so the bridge can tell the page
        // nothing else: pinned as Wine gives it, so that a change there shows.
        Reply reply = request("GET", "/api/tracks");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, std::string(4096, 'x'));
        EXPECT_TRUE(reply.whole);
        return;
    }
    // Wine's client hands a chunk over only when the next begins: under Wine a stalled chunk never
    // reaches the bridge, and a chunked reply cut short reads as whole to Wine's client below.
    const bool wineHoldsTheChunk = c.framing == "chunked" && vt::test::underWine();
    Reply reply = request("GET", "/api/tracks");
    EXPECT_EQ(reply.status, 200);
    if (!wineHoldsTheChunk) {
        EXPECT_EQ(reply.body, std::string(4096, 'x'));
    }
    EXPECT_FALSE(reply.whole) << "the page was told the reply is whole";
    if (c.framing == "chunked")
        EXPECT_EQ(lower(valueOf(reply.headers, "Transfer-Encoding")), "chunked");
    else
        EXPECT_EQ(valueOf(reply.headers, "Content-Length"), c.framing);
    if (wineHoldsTheChunk) return;

    vt::http::Client client;
    auto fetched = client.fetch({"GET", bridge_->url2("/api/tracks"), {}, std::nullopt});
    EXPECT_EQ(fetched.status, 200);
    EXPECT_FALSE(fetched.ok()) << "a client took the cut reply for a whole one";
}

const std::string sizedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
const std::string chunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n1000\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeProxyCut,
    ::testing::Values(CutCase{"SizedThenClosed", sizedHead + std::string(4096, 'x'),
                              vt::test::OneShotService::Then::close, "100000"},
                      CutCase{"ChunkedThenClosed", chunkedHead + std::string(4096, 'x') + "\r\n",
                              vt::test::OneShotService::Then::close, "chunked"},
                      CutCase{"SizedThenSilent", sizedHead + std::string(4096, 'x'),
                              vt::test::OneShotService::Then::holdOpen, "100000"},
                      CutCase{"ChunkedThenSilent", chunkedHead + std::string(4096, 'x') + "\r\n",
                              vt::test::OneShotService::Then::holdOpen, "chunked"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
