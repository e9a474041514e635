#include "http/client.hpp"
#include "http/server.hpp"

#include "support/accept_loop.hpp"
#include "support/test_support.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vt::http::Client;
using vt::http::ClientOptions;
using vt::http::ClientRequest;
using vt::http::Headers;
using vt::http::ReplySink;
using vt::http::Request;
using vt::http::ResponseWriter;

using vt::test::Gate;
namespace asio = boost::asio;
using asio::ip::tcp;

struct Arrived {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remoteAddr; // the connection it came on
};

// The fake upstream: answers by path, and records every request that arrived.
class Upstream {
  public:
    Upstream() : server_([this](ResponseWriter& w, Request& r) { handle(w, r); }) {}
    ~Upstream() {
        release.open();
        firstChunkSeen.open();
    }

    std::string url(const std::string& path) const { return server_.url() + path; }
    Arrived last() {
        std::lock_guard hold(m_);
        return arrived_.empty() ? Arrived{} : arrived_.back();
    }

    std::vector<Arrived> arrivals() {
        std::lock_guard hold(m_);
        return arrived_;
    }

    Gate release;        // lets /hang, /head-only and /trickle go on
    Gate firstChunkSeen; // the client saw the first piece of /stream or /stream-sized
    std::atomic<bool> streamWaitedForClient{false};
    std::atomic<bool> holding{false}; // /hang, /head-only or /trickle sent what it sends and waits
    std::atomic<bool> letGo{false};   // and then went on past its wait

  private:
    void handle(ResponseWriter& w, Request& r) {
        Arrived a{r.method, r.target, r.headers.fields(), r.readBody(1 << 20).value_or("<unreadable>"),
                  r.remoteAddr};
        {
            std::lock_guard hold(m_);
            arrived_.push_back(a);
        }
        const std::string& p = r.path;
        if (p.starts_with("/redirect/")) {
            int left = std::stoi(p.substr(10));
            if (left > 0) {
                w.header().set("X-Hop", std::to_string(left));
                w.header().set("Location", "/redirect/" + std::to_string(left - 1));
                w.writeHeader(302);
                w.write("hop");
                return;
            }
            w.header().set("X-Final", "yes");
            w.write("landed");
        } else if (p == "/hang") {
            holding = true;
            release.wait();
            letGo = true;
            w.write("late");
        } else if (p == "/head-only") {
            w.header().set("Content-Length", "4");
            w.writeHeader(200);
            w.flush();
            holding = true;
            release.wait();
            letGo = true;
            w.write("late");
        } else if (p == "/stream" || p == "/stream-sized") {
            // Chunked, or with its length declared up front.
            w.header().set("Content-Type", "text/event-stream");
            if (p == "/stream-sized") w.header().set("Content-Length", "11");
            w.write("first");
            w.flush();
            streamWaitedForClient = firstChunkSeen.wait();
            w.write("second");
        } else if (p == "/trickle") {
            w.header().set("Content-Length", "11");
            w.write("first");
            w.flush();
            holding = true;
            release.wait();
            letGo = true;
            w.write("second");
        } else if (p.starts_with("/moved/")) {
            w.header().set("Location", "/echo?after");
            w.writeHeader(std::stoi(p.substr(7)));
        } else if (p == "/to-fragment") {
            w.header().set("Location", "/echo?moved#part");
            w.writeHeader(302);
        } else if (p == "/elsewhere") {
            w.header().set("Location", r.rawQuery);
            w.writeHeader(302);
        } else if (p == "/big") {
            w.write(std::string(100000, 'b'));
        } else if (p == "/empty") {
            w.header().set("X-Empty", "1");
            w.writeHeader(204);
        } else {
            w.header().set("Content-Type", "text/plain");
            w.write("echo " + r.rawQuery);
        }
    }

    vt::http::BackgroundServer server_;
    std::mutex m_;
    std::vector<Arrived> arrived_;
};

std::string valueOf(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name) {
    Headers h;
    for (const auto& f : fields)
        h.add(f.first, f.second);
    return h.get(name);
}

// The fields that arrived are exactly these (names in lower case), besides WinHTTP's own.
void expectFieldNames(const Arrived& a, const std::set<std::string>& names) {
    EXPECT_EQ(vt::test::requestFieldNames(a.headers), names);
}

TEST(HttpClient, SendsExactlyTheGivenHeaders) {
    Upstream up;
    Client client;
    ClientRequest req;
    req.url = up.url("/echo?a=1&b=");
    req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Veltrino/1.0.0 (desktop)"}};
    auto reply = client.fetch(req);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "echo a=1&b=");
    EXPECT_EQ(reply.headers.get("Content-Type"), "text/plain");

    Arrived a = up.last();
    EXPECT_EQ(a.target, "/echo?a=1&b=");
    expectFieldNames(a, {"host", "content-type", "user-agent"});
    EXPECT_EQ(valueOf(a.headers, "User-Agent"), "Veltrino/1.0.0 (desktop)");
    EXPECT_EQ(valueOf(a.headers, "Content-Type"), "application/json");
}

TEST(HttpClient, PostSendsBodyWithLengthAndNoExpect) {
    Upstream up;
    Client client;
    ClientRequest req;
    req.method = "POST";
    req.url = up.url("/echo");
    req.headers = {{"User-Agent", "t"}};
    req.body = std::string(200000, 'x'); // large enough that curl would ask for 100-continue
    auto reply = client.fetch(req);
    ASSERT_TRUE(reply.ok()) << reply.error;
    Arrived a = up.last();
    EXPECT_EQ(a.body, *req.body);
    expectFieldNames(a, {"host", "content-length", "user-agent"});
    EXPECT_EQ(valueOf(a.headers, "Content-Length"), "200000");
}

struct MethodCase {
    std::string method;
    std::optional<std::string> body;
    std::string wantBody;
    std::string wantLength; // "" when no Content-Length may arrive
};

void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.method << (c.body ? " with body" : "");
}

class HttpClientMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(HttpClientMethods, ArriveWithTheirBody) {
    const MethodCase& c = GetParam();
    Upstream up;
    Client client;
    ClientRequest req;
    req.method = c.method;
    req.url = up.url("/echo");
    req.body = c.body;
    auto reply = client.fetch(req);
    ASSERT_TRUE(reply.ok()) << reply.error;
    Arrived a = up.last();
    EXPECT_EQ(a.method, c.method);
    EXPECT_EQ(a.body, c.wantBody);
    EXPECT_EQ(valueOf(a.headers, "Content-Length"), c.wantLength);
    EXPECT_EQ(valueOf(a.headers, "Transfer-Encoding"), "");
    EXPECT_EQ(valueOf(a.headers, "Content-Type"), "");
    EXPECT_EQ(reply.body, c.method == "HEAD" ? "" : "echo ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientMethods,
    ::testing::Values(MethodCase{"GET", std::nullopt, "", ""}, MethodCase{"HEAD", std::nullopt, "", ""},
                      MethodCase{"POST", std::string("abc"), "abc", "3"},
                      MethodCase{"POST", std::string(), "", "0"}, MethodCase{"POST", std::nullopt, "", "0"},
                      MethodCase{"PUT", std::string("x"), "x", "1"}, MethodCase{"PUT", std::nullopt, "", "0"},
                      MethodCase{"PATCH", std::nullopt, "", "0"}, MethodCase{"DELETE", std::nullopt, "", ""},
                      MethodCase{"OPTIONS", std::nullopt, "", ""}));

TEST(HttpClient, FollowsTenRedirectsAndGivesTheFinalReply) {
    Upstream up;
    Client client;
    std::vector<int> heads;
    Headers finalHeaders;
    std::string body;
    ReplySink sink;
    sink.onHead = [&](int status, const Headers& h) {
        heads.push_back(status);
        finalHeaders = h;
        return true;
    };
    sink.onData = [&](std::string_view d) {
        body += d;
        return true;
    };
    auto result = client.send({"GET", up.url("/redirect/10"), {}, std::nullopt}, sink);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(heads, std::vector<int>{200});
    EXPECT_EQ(body, "landed");
    EXPECT_EQ(finalHeaders.get("X-Final"), "yes");
    EXPECT_FALSE(finalHeaders.has("X-Hop"));
    EXPECT_FALSE(finalHeaders.has("Location"));
}

struct RedirectCase {
    int status;
    std::string wantMethod; // of the request the redirect leads to
    std::string wantBody;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.status;
}

class HttpClientRedirectedPost : public ::testing::TestWithParam<RedirectCase> {};

// 301, 302 and 303 turn a POST into a GET without body; 307 and 308 send it again as it was.
TEST_P(HttpClientRedirectedPost, ArrivesAsTheStatusSays) {
    const RedirectCase& c = GetParam();
    Upstream up;
    Client client;
    auto reply = client.fetch({"POST", up.url("/moved/" + std::to_string(c.status)), {}, std::string("abc")});
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.body, "echo after");
    auto arrivals = up.arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].body, "abc");
    EXPECT_EQ(arrivals[1].target, "/echo?after");
    EXPECT_EQ(arrivals[1].method, c.wantMethod);
    EXPECT_EQ(arrivals[1].body, c.wantBody);
    EXPECT_EQ(valueOf(arrivals[1].headers, "Content-Length"), c.wantBody.empty() ? "" : "3");
}

INSTANTIATE_TEST_SUITE_P(Table, HttpClientRedirectedPost,
                         ::testing::Values(RedirectCase{301, "GET", ""}, RedirectCase{302, "GET", ""},
                                           RedirectCase{303, "GET", ""}, RedirectCase{307, "POST", "abc"},
                                           RedirectCase{308, "POST", "abc"}));

TEST(HttpClient, EleventhRedirectFails) {
    Upstream up;
    Client client;
    auto reply = client.fetch({"GET", up.url("/redirect/11"), {}, std::nullopt});
    EXPECT_FALSE(reply.ok());
    EXPECT_NE(reply.error.find("redirect"), std::string::npos) << reply.error;
}

TEST(HttpClient, RedirectLimitIsAnOption) {
    Upstream up;
    Client client(ClientOptions{std::chrono::milliseconds(90000), 2});
    EXPECT_TRUE(client.fetch({"GET", up.url("/redirect/2"), {}, std::nullopt}).ok());
    EXPECT_FALSE(client.fetch({"GET", up.url("/redirect/3"), {}, std::nullopt}).ok());
}

TEST(HttpClient, TimeOutEndsTheRequestWithAnError) {
    Upstream up;
    Client client(ClientOptions{std::chrono::milliseconds(300), 10});
    auto reply = client.fetch({"GET", up.url("/hang"), {}, std::nullopt});
    up.release.open();
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.status, 0);
    EXPECT_NE(reply.error.find("imed out"), std::string::npos) << reply.error;
}

TEST(HttpClient, TimeOutAlsoBoundsTheBody) {
    Upstream up;
    Client client(ClientOptions{std::chrono::milliseconds(300), 10});
    std::string body;
    ReplySink sink;
    sink.onHead = [](int, const Headers&) { return true; };
    sink.onData = [&](std::string_view d) {
        body += d;
        return true;
    };
    auto result = client.send({"GET", up.url("/trickle"), {}, std::nullopt}, sink);
    up.release.open();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(body, "first");
    EXPECT_NE(result.error.find("imed out"), std::string::npos) << result.error;
}

// A peer that takes its time: it leaves the request's body unread for a while (so a large body's send
// waits for it), then answers with the head a byte at a time.
struct SlowPeerCase {
    const char* name;
    std::size_t bodySize;                // of the POST
    std::chrono::milliseconds readPause; // before the body is read
    std::chrono::milliseconds headPause; // after it, before the head begins
    std::chrono::milliseconds byteGap;   // between the head's bytes
};

void PrintTo(const SlowPeerCase& c, std::ostream* os) {
    *os << c.name;
}

class SlowPeer {
  public:
    explicit SlowPeer(const SlowPeerCase& c) : case_(c), loop_([this](tcp::socket s) { serve(s); }) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(loop_.port()) + "/"; }

  private:
    void serve(tcp::socket& connection) {
        boost::system::error_code ec;
        asio::streambuf request;
        const std::size_t headSize = asio::read_until(connection, request, "\r\n\r\n", ec);
        if (ec) return;
        std::this_thread::sleep_for(case_.readPause);
        const std::size_t bodyHeld = request.size() - headSize;
        if (case_.bodySize > bodyHeld)
            asio::read(connection, request, asio::transfer_exactly(case_.bodySize - bodyHeld), ec);
        std::this_thread::sleep_for(case_.headPause);
        for (char c : std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")) {
            if (asio::write(connection, asio::buffer(&c, 1), ec); ec) return;
            std::this_thread::sleep_for(case_.byteGap);
        }
        asio::write(connection, asio::buffer(std::string("late")), ec);
    }
    const SlowPeerCase case_;
    vt::test::AcceptLoop loop_; // last: it stops before the case goes
};

class HttpClientSlowPeer : public ::testing::TestWithParam<SlowPeerCase> {};

// The overall time-out holds however the time is spent: each step gets only what is left, so a head that
// comes after it ends the request as a time-out (on Linux libcurl's own limit), never as a late reply.
TEST_P(HttpClientSlowPeer, AHeadAfterTheTimeOutIsATimeOut) {
    const SlowPeerCase& c = GetParam();
    SlowPeer peer(c);
    Client client(ClientOptions{std::chrono::milliseconds(1500), 10});
    std::optional<std::string> body;
    if (c.bodySize) body = std::string(c.bodySize, 'b');
    auto reply = client.fetch({c.bodySize ? "POST" : "GET", peer.url(), {}, body});
    EXPECT_FALSE(reply.ok()) << reply.status << " " << reply.body;
    EXPECT_EQ(reply.status, 0);
    EXPECT_NE(reply.error.find("imed out"), std::string::npos) << reply.error;
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(Table, HttpClientSlowPeer,
                         ::testing::Values(SlowPeerCase{"SlowSendThenLateHead", 32u << 20, milliseconds(1000),
                                                        milliseconds(900), milliseconds(0)},
                                           SlowPeerCase{"HeadTrickledPastTheEnd", 0, milliseconds(0),
                                                        milliseconds(0), milliseconds(60)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, RedirectsOnlyOverHttpAndHttps) {
    Upstream up;
    Client client;
    for (const std::string location : {"ftp://127.0.0.1/x", "file:///etc/hosts", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(location);
        auto reply = client.fetch({"GET", up.url("/elsewhere?" + location), {}, std::nullopt});
        EXPECT_FALSE(reply.ok()) << reply.status;
    }
    // The same redirect to an http address is followed.
    auto reply = client.fetch({"GET", up.url("/elsewhere?" + up.url("/echo?plain")), {}, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.body, "echo plain");
}

// A fragment names a place within the reply: it is never sent, neither from the address asked for nor
// from a redirect's Location.
TEST(HttpClient, AFragmentIsNotSent) {
    Upstream up;
    Client client;
    auto reply = client.fetch({"GET", up.url("/echo?direct#part"), {}, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(up.last().target, "/echo?direct");
    reply = client.fetch({"GET", up.url("/to-fragment"), {}, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.body, "echo moved");
    EXPECT_EQ(up.last().target, "/echo?moved");
}

TEST(HttpClient, ReusesTheConnection) {
    Upstream up;
    Client client;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.fetch({"GET", up.url("/echo"), {}, std::nullopt}).ok());
    auto arrivals = up.arrivals();
    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_FALSE(arrivals[0].remoteAddr.empty());
    EXPECT_EQ(arrivals[1].remoteAddr, arrivals[0].remoteAddr);
    EXPECT_EQ(arrivals[2].remoteAddr, arrivals[0].remoteAddr);
}

TEST(HttpClient, PlainHttpGoesThroughTheProxyNamedInTheEnvironment) {
    // The fake upstream stands as the proxy: a name the resolver does not know can only reach it that way.
    Upstream proxy;
    const std::string address = proxy.url(""); // http://127.0.0.1:PORT
    // The scheme in either case, as URLs allow it.
    for (const std::string& named : {address, "HTTP" + address.substr(4)}) {
        // Lower case first: on Windows the two spellings name one variable.
        vt::test::ScopedEnv lowerHttpProxy("http_proxy", nullptr);
        vt::test::ScopedEnv httpProxy("HTTP_PROXY", named.c_str());
        vt::test::ScopedEnv lowerNoProxy("no_proxy", nullptr);
        vt::test::ScopedEnv noProxy("NO_PROXY", nullptr);
        Client client;
        ClientRequest req;
        req.url = "http://veltrino.test:8787/api/tracks?limit=1";
        req.headers = {{"User-Agent", "t"}};
        auto reply = client.fetch(req);
        ASSERT_TRUE(reply.ok()) << named << ": " << reply.error;
        EXPECT_EQ(reply.body, "echo limit=1");
        Arrived a = proxy.last();
        EXPECT_EQ(a.target, "http://veltrino.test:8787/api/tracks?limit=1");
        EXPECT_EQ(valueOf(a.headers, "Host"), "veltrino.test:8787");
        expectFieldNames(a, {"host", "user-agent"});
    }
}

TEST(HttpClient, NoServerGivesAnError) {
    int port;
    {
        vt::http::BackgroundServer closed([](ResponseWriter&, Request&) {});
        port = closed.port();
    }
    Client client;
    auto reply = client.fetch({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt});
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.status, 0);
}

// A body the upstream cuts short (it closes the connection early) is an error, not a short body: a
// download would otherwise be kept as whole. Both backends give libcurl's words for a declared length.
struct CutReply {
    const char* name;
    std::string reply;
    std::string error; // empty: any error text
};

class HttpClientCutBody : public ::testing::TestWithParam<CutReply> {};

TEST_P(HttpClientCutBody, IsAnError) {
    vt::test::OneShotService cut(GetParam().reply);
    Client client;
    auto reply = client.fetch({"GET", cut.url() + "/", {}, std::nullopt});
    EXPECT_EQ(reply.status, 200);
    if (std::string(GetParam().name) == "Chunked" && vt::test::underWine()) {
        // Wine's WinHTTP ends a chunked body at the connection's close as if the last chunk had come, and
        // the client has no length to check it against: the cut body comes as a whole one. Pinned, so a
        // change on either side shows.
        EXPECT_TRUE(reply.ok()) << reply.error;
        EXPECT_EQ(reply.body, std::string(2000, 'x'));
        return;
    }
    EXPECT_FALSE(reply.ok());
    if (!GetParam().error.empty()) {
        EXPECT_EQ(reply.error, GetParam().error);
    }
    EXPECT_EQ(reply.body, std::string(2000, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    Framings, HttpClientCutBody,
    ::testing::Values(CutReply{"Sized",
                               "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + std::string(2000, 'x'),
                               "transfer closed with 48000 bytes remaining to read"},
                      CutReply{"Chunked",
                               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
                                   std::string(2000, 'x') + "\r\n",
                               ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that runs on past its declared length ends where declared, as a whole body: libcurl's way, so
// a download keeps no bytes the service never declared. What runs on is no part of the next reply either,
// even when it looks like one.
std::string sizedReply(const std::string& body, const std::string& fields = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + fields + "\r\n" +
           body;
}

TEST(HttpClient, ABodyLongerThanDeclaredEndsWhereDeclared) {
    vt::test::OneShotService overlong(sizedReply(std::string(1500, 'x')) + std::string(500, 'y'));
    Client client;
    auto reply = client.fetch({"GET", overlong.url() + "/", {}, std::nullopt});
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::string(1500, 'x'));
}

// Keeps each connection for as many requests as come: the first request of all gets `first`, the others
// `later`, after which the connection closes.
class KeepAliveUpstream {
  public:
    KeepAliveUpstream(std::string first, std::string later)
        : first_(std::move(first)), later_(std::move(later)),
          loop_([this](tcp::socket connection) { serve(connection); }) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(loop_.port()) + "/"; }

  private:
    void serve(tcp::socket& connection) {
        for (;;) {
            boost::system::error_code ec;
            asio::streambuf request;
            asio::read_until(connection, request, "\r\n\r\n", ec);
            if (ec) return;
            const bool first = served_++ == 0;
            asio::write(connection, asio::buffer(first ? first_ : later_), ec);
            if (ec || !first) return;
        }
    }
    const std::string first_, later_;
    std::atomic<int> served_{0};
    vt::test::AcceptLoop loop_; // last: it stops before the replies go
};

TEST(HttpClient, WhatRunsOnPastADeclaredBodyIsNoPartOfTheNextReply) {
    KeepAliveUpstream upstream(sizedReply(std::string(1500, 'x')) + sizedReply("wrong"),
                               sizedReply("right", "Connection: close\r\n"));
    ClientOptions options;
    options.timeout = std::chrono::seconds(20); // a safety bound for a client that waits for more
    Client client(options);
    const ClientRequest request{"GET", upstream.url(), {}, std::nullopt};
    auto first = client.fetch(request);
    EXPECT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.body, std::string(1500, 'x'));
    auto next = client.fetch(request);
    EXPECT_TRUE(next.ok()) << next.error;
    EXPECT_EQ(next.body, "right");
}

// Each piece goes to the sink as it arrives: the upstream ends the body only once the client has the
// first piece, whether the body is chunked or has its length declared.
class HttpClientStreaming : public ::testing::TestWithParam<std::string> {};

TEST_P(HttpClientStreaming, GivesTheFirstPieceBeforeTheUpstreamFinishes) {
    const std::string path = GetParam();
    // Wine's WinHTTP, having handed over the last byte of a chunk, reads on to the next chunk's header
    // before the read returns (Windows' gives what it has): there the upstream goes on at once, and what
    // is checked is the reply as a whole.
    const bool heldBack = path == "/stream" && vt::test::underWine();
    Upstream up;
    if (heldBack) up.firstChunkSeen.open();
    Client client;
    std::vector<std::string> pieces;
    int status = 0;
    std::string type;
    ReplySink sink;
    sink.onHead = [&](int code, const Headers& h) {
        status = code;
        type = h.get("Content-Type");
        return true;
    };
    sink.onData = [&](std::string_view d) {
        pieces.emplace_back(d);
        up.firstChunkSeen.open(); // the upstream may finish only after this
        return true;
    };
    auto result = client.send({"GET", up.url(path), {}, std::nullopt}, sink);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(type, "text/event-stream");
    ASSERT_FALSE(pieces.empty());
    if (!heldBack) {
        EXPECT_TRUE(up.streamWaitedForClient) << "the first piece only arrived after the upstream finished";
        EXPECT_EQ(pieces.front(), "first");
    }
    std::string all;
    for (const auto& p : pieces)
        all += p;
    EXPECT_EQ(all, "firstsecond");
}

INSTANTIATE_TEST_SUITE_P(Framings, HttpClientStreaming, ::testing::Values("/stream", "/stream-sized"),
                         [](const auto& info) { return info.param == "/stream" ? "Chunked" : "Sized"; });

TEST(HttpClient, HeadComesOnceEvenWithoutBody) {
    Upstream up;
    Client client;
    int heads = 0;
    ReplySink sink;
    sink.onHead = [&](int status, const Headers& h) {
        ++heads;
        EXPECT_EQ(status, 204);
        EXPECT_EQ(h.get("X-Empty"), "1");
        return true;
    };
    sink.onData = [&](std::string_view) { return true; };
    auto result = client.send({"GET", up.url("/empty"), {}, std::nullopt}, sink);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, 204);
    EXPECT_EQ(heads, 1);
}

TEST(HttpClient, FetchKeepsTheBodyUpToItsLimit) {
    Upstream up;
    Client client;
    auto reply = client.fetch({"GET", up.url("/big"), {}, std::nullopt}, 1000);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::string(1000, 'b'));
}

TEST(HttpClient, StoppingFromTheSinkIsNotAnError) {
    Upstream up;
    Client client;
    ReplySink sink;
    sink.onHead = [](int, const Headers&) { return false; };
    sink.onData = [](std::string_view) {
        ADD_FAILURE() << "no data after the head refused it";
        return true;
    };
    auto result = client.send({"GET", up.url("/big"), {}, std::nullopt}, sink);
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, 200);
}

// A sink's keepGoing that turns false stops the transfer as a sink that refuses a piece does: no error,
// the status kept, nothing more delivered.
TEST(HttpClient, KeepGoingTurnedFalseStopsTheTransferWithoutError) {
    Upstream up;
    Client client;
    std::string got;
    ReplySink sink;
    sink.onHead = [](int, const Headers&) { return true; };
    sink.onData = [&](std::string_view d) {
        got += d;
        return true;
    };
    sink.keepGoing = [&] { return got.empty(); };
    // The upstream sends its first piece and then waits, for ever as far as this test goes.
    auto result = client.send({"GET", up.url("/stream-sized"), {}, std::nullopt}, sink);
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(got, "first");
    EXPECT_FALSE(up.streamWaitedForClient);
}

// Where the peer falls silent: before its head, after its head, after the first piece of the body.
struct SilentPeerCase {
    const char* name;
    const char* path;
    const char* body; // what the peer sent of its body before it fell silent
};

void PrintTo(const SilentPeerCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpClientSilentPeer : public ::testing::TestWithParam<SilentPeerCase> {};

// keepGoing is asked while the peer sends nothing at all, so a caller that gives up from elsewhere is
// heard without waiting for the peer's next bytes or the time-out. The caller here gives up at the second
// question after the peer fell silent; the peer goes on only once the test lets it (after the send
// returned, or at its safety bound), so a send that waited for the peer shows as `letGo`.
TEST_P(HttpClientSilentPeer, AGivenUpTransferEndsWhileThePeerIsSilent) {
    const SilentPeerCase& c = GetParam();
    Upstream up;
    Client client;
    bool headSeen = false;
    std::string got;
    ReplySink sink;
    sink.onHead = [&](int, const Headers&) {
        headSeen = true;
        return true;
    };
    sink.onData = [&](std::string_view d) {
        got += d;
        return true;
    };
    int askedSince = 0;
    // Silent: the peer waits, and all it sent has been handed on.
    sink.keepGoing = [&] { return !(up.holding && got == c.body) || ++askedSince < 2; };
    auto result = client.send({"GET", up.url(c.path), {}, std::nullopt}, sink);
    EXPECT_FALSE(up.letGo) << "the send waited for the peer";
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(askedSince, 2);
    EXPECT_EQ(got, c.body);
    // (libcurl hands on a head with the body's first bytes, so a head alone may not have been seen.)
    EXPECT_EQ(result.status, headSeen ? 200 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpClientSilentPeer,
                         ::testing::Values(SilentPeerCase{"BeforeTheHead", "/hang", ""},
                                           SilentPeerCase{"AfterTheHead", "/head-only", ""},
                                           SilentPeerCase{"AfterAPiece", "/trickle", "first"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheRequest) {
    Upstream up;
    Client client;
    auto reply = client.fetch({"GET", up.url("/echo"), {{"X-A", "v\r\nX-Injected: 1"}}, std::nullopt});
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(up.last().method, "");
}

TEST(HttpClient, ServesSixteenThreadsAtOnce) {
    Upstream up;
    Client client;
    constexpr int threads = 16, perThread = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::string q = "t=" + std::to_string(t) + "&i=" + std::to_string(i);
                auto reply = client.fetch({"GET", up.url("/echo?" + q), {}, std::nullopt});
                if (reply.ok() && reply.status == 200 && reply.body == "echo " + q) ++good;
            }
        });
    }
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(good, threads * perThread);
}

} // namespace
