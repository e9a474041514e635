#include "http/serve_content.hpp"
#include "http/server.hpp"
#include "support/test_support.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace vt::http;
using vt::test::RawClient;

namespace {

// A handler that shows what the server made of the request.
void echo(ResponseWriter& w, Request& r) {
    if (r.path == "/stream") {
        w.header().set("Content-Type", "text/plain");
        w.write("first");
        w.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        w.write("second");
        return;
    }
    if (r.path == "/throw") throw std::runtime_error("boom");
    if (r.path == "/short" || r.path == "/long") {
        w.header().set("Content-Length", "10");
        w.write("abcd");
        w.flush();
        if (r.path == "/long") w.write("efghijklmnop");
        return;
    }
    if (r.path == "/half") {
        char buf[10];
        r.body->read(buf, sizeof buf);
        w.write("read some");
        return;
    }
    auto body = r.readBody(1 << 20);
    w.header().set("Content-Type", "text/plain");
    w.write(r.method + " " + r.path + " ?" + r.rawQuery + " body=" + body.value_or("<unreadable>") +
            " x=" + r.headers.get("x-test"));
}

// Waits up to the time given for the server's connections to end; gives how many are left.
template <typename Background> int connectionsLeftAfter(Background& server, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (server.server().activeConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server.server().activeConnections();
}

TEST(Server, DateHeaderIsEnglishWhateverTheLocale) {
    vt::test::GermanLocale german;
    ASSERT_TRUE(german.active()) << "the de_DE.UTF-8 locale is missing: run make deps";
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = c.receiveReply();
    auto at = reply.find("\r\nDate: ");
    ASSERT_NE(at, std::string::npos) << reply;
    at += 8;
    const std::string date = reply.substr(at, reply.find("\r\n", at) - at);
    // The parser knows the English names only ("Mo, 14 Dez 2026" is not a date).
    const std::time_t when = parseHTTPDate(date);
    EXPECT_GT(when, 0) << date;
    EXPECT_LT(std::abs(when - std::time(nullptr)), 60) << date;
}

// A connection thread still in a slow handler when close() is called (a long proxy call): close returns
// only once the thread is done, so nothing the thread uses is freed under it.
TEST(Server, CloseWaitsForEveryConnectionThread) {
    vt::test::Gate entered, finished;
    std::atomic<bool> handlerDone{false};
    auto server = std::make_unique<BackgroundServer>([&](ResponseWriter& w, Request&) {
        entered.open();
        // Longer than any grace period close() might allow.
        std::this_thread::sleep_for(std::chrono::seconds(11));
        w.write("late");
        handlerDone = true;
        finished.open();
    });
    RawClient c(server->port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(entered.wait());
    server->server().close();
    EXPECT_TRUE(handlerDone) << "close() returned while a connection thread was still at work";
    server.reset();
    // Keeps this test's locals alive for a thread that close() left behind.
    finished.wait();
}

// Closing returns however far the serving thread has got (it may not have begun to accept yet, or sit in
// accept), and an idle keep-alive connection does not hold it; the port then takes no connection.
TEST(Server, CloseEndsServingWhereverItIs) {
    for (int round = 0; round < 20; ++round) {
        int port = 0;
        {
            BackgroundServer server(echo);
            port = server.port();
            if (round % 2 == 1) {
                RawClient idle(port);
                idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
                ASSERT_NE(idle.receiveReply().find("200 OK"), std::string::npos);
                server.server().close(); // with the connection still open and idle
            }
        }
        EXPECT_THROW(RawClient{port}, std::runtime_error) << "round " << round;
    }
}

TEST(Server, KeepAliveServesRequestsOneAfterAnother) {
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("GET /a%20b?q=1 HTTP/1.1\r\nHost: x\r\nX-Test: one\r\n\r\n");
    std::string first = c.receiveReply();
    EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("Content-Length: 25\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("GET /a b ?q=1 body= x=one"), std::string::npos) << first;
    c.send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    std::string second = c.receiveReply();
    EXPECT_NE(second.find("POST /p ? body=hello x="), std::string::npos) << second;
    c.send(
        "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_NE(c.receiveReply().find("body=abcde"), std::string::npos);
}

TEST(Server, FlushStreamsChunksBeforeTheHandlerEnds) {
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string early = c.receive(150);
    EXPECT_NE(early.find("Transfer-Encoding: chunked"), std::string::npos) << early;
    EXPECT_NE(early.find("5\r\nfirst\r\n"), std::string::npos) << early;
    EXPECT_EQ(early.find("second"), std::string::npos) << early;
    std::string rest = c.receive(1000);
    EXPECT_NE(rest.find("6\r\nsecond\r\n0\r\n\r\n"), std::string::npos) << rest;
}

TEST(Server, MalformedRequestsGet400AndTheServerCarriesOn) {
    BackgroundServer server(echo);
    for (std::string bad :
         {"NONSENSE\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET /x HTTP/1.1\r\nBad Header\r\n\r\n",
          "GET nopath HTTP/1.1\r\nHost: x\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
          "POST / HTTP/1.1\r\nContent-Length: nan\r\n\r\n"}) {
        RawClient c(server.port());
        c.send(bad);
        std::string reply = c.receive(1000);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << bad << " -> " << reply;
    }
    RawClient ok(server.port());
    ok.send("GET /still HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(ok.receiveReply().find("GET /still"), std::string::npos);
}

TEST(Server, HugeHeadersAreRefusedNotHeld) {
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n");
    EXPECT_EQ(c.receive(2000).rfind("HTTP/1.1 431", 0), 0u);
}

TEST(Server, AThrowingHandlerGets500AndTheConnectionLives) {
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.receiveReply().rfind("HTTP/1.1 500", 0), 0u);
    c.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c.receiveReply().find("GET /after"), std::string::npos);
}

TEST(Server, UnreadBodyIsSkippedOrTheConnectionCloses) {
    BackgroundServer server(echo);
    RawClient small(server.port());
    small.send("POST /half HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'));
    EXPECT_NE(small.receiveReply().find("read some"), std::string::npos);
    small.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(small.receiveReply().find("GET /next"), std::string::npos);

    RawClient big(server.port());
    big.send("POST /half HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
             std::string(1 << 20, 'b'));
    std::string reply = big.receiveReply();
    EXPECT_NE(reply.find("read some"), std::string::npos);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
}

// Closing on unread input would reset the connection, and the client would lose the refusal it was sent.
TEST(Server, AClientStillSendingARefusedBodyReadsTheReplyAndMaySendOn) {
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("POST /half HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + std::string(1 << 20, 'b'));
    std::string reply = c.receiveReply();
    EXPECT_NE(reply.find("read some"), std::string::npos);
    EXPECT_TRUE(c.closedByPeer(2000));
    // More than the system's buffers hold: only a server that still reads takes it all.
    EXPECT_TRUE(c.send(std::string(16 << 20, 'b')));
    c.close();
    EXPECT_EQ(connectionsLeftAfter(server, 3000), 0);
}

TEST(Server, AClosingConnectionWaitsForASilentClientOnlySoLong) {
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(c.receiveReply().find("Connection: close"), std::string::npos);
    EXPECT_EQ(connectionsLeftAfter(server, 5000), 0) << "the client is still connected, but silent";
}

TEST(Server, HeadGetsHeadersAloneAndConnectionsEndWithTheirClients) {
    BackgroundServer server(echo);
    {
        RawClient c(server.port());
        c.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string reply = c.receive(500);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "");
        EXPECT_EQ(server.server().activeConnections(), 1);
    }
    EXPECT_EQ(connectionsLeftAfter(server, 1000), 0);
}

TEST(Server, ConnectionCloseIsHonoured) {
    BackgroundServer server(echo);
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string reply = c.receiveReply();
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(c.closedByPeer(1000));
}

TEST(Server, ABodyShorterThanDeclaredEndsTheConnectionOneLongerIsCut) {
    BackgroundServer server(echo);
    RawClient shortReply(server.port());
    shortReply.send("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = shortReply.receive(2000);
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "abcd");
    EXPECT_TRUE(shortReply.closedByPeer(1000));

    RawClient longReply(server.port());
    longReply.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = longReply.receiveReply();
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "abcdefghij");
    longReply.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(longReply.receiveReply().find("GET /next"), std::string::npos);
}

} // namespace
