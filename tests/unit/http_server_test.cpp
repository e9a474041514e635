#include "http/serve_content.hpp"
#include "http/server.hpp"
#include "support/test_support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace vt::http;
using vt::test::RawClient;

namespace {

// A handler that shows what the server made of the request.
void echo(ResponseWriter& w, Request& r) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    if (r.path == "/refuse") {
        w.writeHeader(403);
        w.write("refused unread");
        return;
    }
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

// The server under test, serving on a thread of its own. Closing it waits for every connection thread, for
// as long as one takes: here that wait has a bound, so a connection that never ends fails its test with
// a message instead of holding the whole suite.
class TestServer {
  public:
    explicit TestServer(Handler handler, ServerOptions options = {})
        : server_(std::make_unique<BackgroundServer>(std::move(handler), "127.0.0.1", 0, options)) {}
    ~TestServer() {
        Server* server = &server_->server();
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        std::thread closing([server, closed] {
            server->close();
            closed->set_value();
        });
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            closing.join();
            return;
        }
        ADD_FAILURE() << "closing the server still waits after 20 s for " << server->activeConnections()
                      << " connection thread(s)";
        // Left behind, never freed: its threads still use it (and the closing thread is never detached,
        // which on Windows could cost a later thread its start).
        (void)server_.release();
        (void)new std::thread(std::move(closing));
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    int port() const { return server_->port(); }
    Server& server() { return server_->server(); }

  private:
    std::unique_ptr<BackgroundServer> server_;
};

// Waits up to the time given for the server's connections to end; gives how many are left.
template <typename Background> int connectionsLeftAfter(Background& server, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (server.server().activeConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server.server().activeConnections();
}

// A SOL_SOCKET option of a socket, as the system reports it.
bool socketOption(vt::platform::SocketHandle socket, int option) {
    int value = 0;
#ifdef _WIN32
    int size = sizeof value;
    const auto handle = static_cast<SOCKET>(socket);
#else
    socklen_t size = sizeof value;
    const auto handle = static_cast<int>(socket);
#endif
    EXPECT_EQ(getsockopt(handle, SOL_SOCKET, option, reinterpret_cast<char*>(&value), &size), 0);
    return value != 0;
}

// Another program on the machine must not be able to bind our port and take the page's requests (with
// its token). Wine, like Linux, refuses a second bind to a listening address whatever it asks for, where
// Windows lets SO_REUSEADDR through unless the listener holds its address exclusively: so the listener's
// own option is checked as well.
TEST(Server, NoOtherSocketCanBindTheListenersAddress) {
    TestServer server(echo);
#ifdef _WIN32
    EXPECT_TRUE(socketOption(server.server().listeningSocket(), SO_EXCLUSIVEADDRUSE));
    EXPECT_FALSE(socketOption(server.server().listeningSocket(), SO_REUSEADDR));
#else
    // Lets the reference service restart on its fixed port while old connections wait out TIME_WAIT.
    EXPECT_TRUE(socketOption(server.server().listeningSocket(), SO_REUSEADDR));
#endif
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    for (bool reuse : {false, true}) {
        for (auto address : {asio::ip::address(asio::ip::address_v4::loopback()),
                             asio::ip::address(asio::ip::address_v4::any())}) {
            SCOPED_TRACE(address.to_string() + (reuse ? " with SO_REUSEADDR" : ""));
            asio::io_context io;
            tcp::acceptor intruder(io, tcp::v4());
            if (reuse) intruder.set_option(tcp::acceptor::reuse_address(true));
            boost::system::error_code bound;
            intruder.bind(tcp::endpoint(address, static_cast<unsigned short>(server.port())), bound);
            EXPECT_TRUE(bound) << "a second socket bound the listener's port";
        }
    }
    RawClient c(server.port());
    c.send("GET /ours HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c.receiveReply().find("GET /ours"), std::string::npos);
}

TEST(Server, DateHeaderIsEnglishWhateverTheLocale) {
    vt::test::GermanLocale german;
    ASSERT_TRUE(german.active()) << "the de_DE.UTF-8 locale is missing: run make deps";
    TestServer server(echo);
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
            TestServer server(echo);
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
    TestServer server(echo);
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
    vt::test::Gate clientSawFirst;
    TestServer server([&](ResponseWriter& w, Request&) {
        w.header().set("Content-Type", "text/plain");
        w.write("first");
        w.flush();
        clientSawFirst.wait();
        w.write("second");
    });
    RawClient c(server.port());
    c.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    const bool sawFirst = c.receiveUntil("5\r\nfirst\r\n", 20000);
    const std::string early = c.receive(0);
    clientSawFirst.open();
    ASSERT_TRUE(sawFirst) << early;
    EXPECT_NE(early.find("Transfer-Encoding: chunked"), std::string::npos) << early;
    ASSERT_TRUE(c.receiveUntil("0\r\n\r\n", 20000));
    EXPECT_EQ(c.receive(0), "6\r\nsecond\r\n0\r\n\r\n");
}

// Small pieces are gathered; a large one goes out with them in one chunk, and the bytes keep their order.
TEST(Server, LargePiecesBetweenSmallOnesArriveWholeAndInOrder) {
    const std::string large(40000, 'x');
    TestServer server([&](ResponseWriter& w, Request& r) {
        if (r.path == "/sized") w.header().set("Content-Length", std::to_string(large.size() + 4));
        w.write("ab");
        w.write(large);
        w.write("cd");
    });
    RawClient c(server.port());
    c.send("GET /chunked HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string chunked = c.receiveReply();
    auto body = chunked.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << chunked;
    EXPECT_NE(chunked.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(chunked.substr(body + 4), "9c42\r\nab" + large + "\r\n2\r\ncd\r\n0\r\n\r\n");
    c.send("GET /sized HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string sized = c.receiveReply();
    body = sized.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << sized;
    EXPECT_NE(sized.find("Content-Length: 40004\r\n"), std::string::npos);
    EXPECT_EQ(sized.substr(body + 4), "ab" + large + "cd");
}

TEST(Server, MalformedRequestsGet400AndTheServerCarriesOn) {
    TestServer server(echo);
    for (std::string bad :
         {"NONSENSE\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET /x HTTP/1.1\r\nBad Header\r\n\r\n",
          "GET nopath HTTP/1.1\r\nHost: x\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
          "POST / HTTP/1.1\r\nContent-Length: nan\r\n\r\n"}) {
        RawClient c(server.port());
        c.send(bad);
        std::string reply = c.receive(20000); // the server closes after its reply
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << bad << " -> " << reply;
    }
    RawClient ok(server.port());
    ok.send("GET /still HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(ok.receiveReply().find("GET /still"), std::string::npos);
}

// A client that waits to be told to continue before it sends its body, refused without its body being
// read: the refusal is its reply, and no interim "100 Continue" follows it, which the client would take
// for the reply to its next request. Whether the body comes now is the client's choice, so the
// connection ends. A handler that reads the body tells the client to continue first.
TEST(Server, AnExpectingClientGetsNoInterimReplyAfterTheFinalOne) {
    TestServer server(echo);
    const std::string expecting = "HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
    RawClient refused(server.port());
    refused.send("POST /refuse " + expecting);
    std::string reply = refused.receiveReply();
    EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_EQ(refused.receive(20000), "") << "after the final reply";
    EXPECT_TRUE(refused.closedByPeer(20000));

    RawClient read(server.port());
    read.send("POST /body " + expecting);
    ASSERT_TRUE(read.receiveUntil("\r\n\r\n", 5000));
    EXPECT_EQ(read.receive(0), "HTTP/1.1 100 Continue\r\n\r\n");
    read.send("hello");
    std::string final = read.receiveReply();
    EXPECT_EQ(final.rfind("HTTP/1.1 200", 0), 0u) << final;
    EXPECT_NE(final.find("body=hello"), std::string::npos) << final;
    EXPECT_EQ(final.find("Connection: close"), std::string::npos) << final;
}

TEST(Server, HugeHeadersAreRefusedNotHeld) {
    TestServer server(echo);
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n");
    EXPECT_EQ(c.receive(20000).rfind("HTTP/1.1 431", 0), 0u);
}

// A GET whose head is exactly `size` bytes long, padded in one field.
std::string headOfSize(std::size_t size) {
    const std::string start = "GET /padded HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

// The limit is on the whole head however it is made up and however it arrives: in one piece, or with its
// last bytes late, as a browser's large head may come.
TEST(Server, HeadsUpToTheLimitAreServedLongerOnesGet431) {
    TestServer server(echo);
    const std::string manyFields = [] {
        std::string head = "GET /many HTTP/1.1\r\nHost: x\r\n";
        while (head.size() <= requestHeadLimit)
            head += "X-Many: " + std::string(70, 'm') + "\r\n";
        return head + "\r\n";
    }();
    const std::string longTarget =
        "GET /" + std::string(requestHeadLimit, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string what;
        std::string head;
        bool served;
    };
    for (const Case& c : std::vector<Case>{{"a head of the limit", headOfSize(requestHeadLimit), true},
                                           {"a byte over", headOfSize(requestHeadLimit + 1), false},
                                           {"many fields over", manyFields, false},
                                           {"a request line over", longTarget, false}}) {
        for (std::size_t late : {std::size_t(0), std::size_t(3)}) {
            SCOPED_TRACE(c.what + (late ? ", its last bytes late" : ""));
            RawClient client(server.port());
            ASSERT_TRUE(client.send(c.head.substr(0, c.head.size() - late)));
            if (late) {
                // Whatever has come so far is neither refused nor answered yet.
                if (c.served) {
                    EXPECT_EQ(client.receive(50), "");
                }
                client.send(c.head.substr(c.head.size() - late));
            }
            const std::string reply = client.receiveReply(20000);
            if (c.served) {
                EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
                EXPECT_NE(reply.find("GET /padded"), std::string::npos);
            } else {
                EXPECT_EQ(reply.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u)
                    << reply.substr(0, 200);
                EXPECT_TRUE(client.closedByPeer(20000));
            }
        }
    }
}

// Until the server ends the connection, or up to a safety bound: one byte now and then when `trickle`
// (one send a heartbeat), else nothing. Gives whether the server ended it.
bool serverEnds(RawClient& client, bool trickle) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < bound) {
        if (trickle && !client.send("a", 1000)) return true;
        if (client.closedByPeer(trickle ? 25 : 1000)) return true;
    }
    return false;
}

// A client that sends half a head and stops, or trickles one so it never ends, holds a thread and its
// memory: its connection ends once the head's deadline has passed, counted from the head's first byte.
TEST(Server, AHeadNotWholeByItsDeadlineEndsTheConnection) {
    const auto deadline = std::chrono::milliseconds(300);
    TestServer server(echo, ServerOptions{deadline});
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "a head trickled byte by byte" : "half a head, then silence");
        RawClient client(server.port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "));
        ASSERT_TRUE(serverEnds(client, trickle)) << "the connection is still open after 20 s";
        EXPECT_GE(std::chrono::steady_clock::now() - start, deadline);
        EXPECT_EQ(connectionsLeftAfter(server, 20000), 0);
    }
    RawClient next(server.port());
    next.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(next.receiveReply().find("GET /after"), std::string::npos);
}

// Once a head is in, nothing has a deadline: an upload sent slowly, a handler slow to answer (a long call
// to the service), a reply read slowly (an audio stream played), and a kept-alive connection idle before
// its next request all take several times the head's deadline and work.
TEST(Server, OnlyTheHeadHasADeadline) {
    const auto deadline = std::chrono::milliseconds(200);
    const auto longer = 3 * deadline;
    const std::string audio = std::string(8 << 20, 's') + "end";
    TestServer server(
        [&](ResponseWriter& w, Request& r) {
            if (r.path == "/slow-answer") std::this_thread::sleep_for(longer);
            if (r.path == "/audio") {
                w.header().set("Content-Length", std::to_string(audio.size()));
                w.write(audio);
                return;
            }
            echo(w, r);
        },
        ServerOptions{deadline});
    RawClient client(server.port());

    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n");
    for (char c : std::string("slow")) {
        std::this_thread::sleep_for(longer / 4);
        ASSERT_TRUE(client.send(std::string(1, c)));
    }
    EXPECT_NE(client.receiveReply(20000).find("POST /upload ? body=slow"), std::string::npos);

    client.send("GET /slow-answer HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(client.receiveReply(20000).find("GET /slow-answer"), std::string::npos);

    client.send("GET /audio HTTP/1.1\r\nHost: x\r\n\r\n");
    // Nothing read for a while (the server waits in its write), then the rest bit by bit.
    std::this_thread::sleep_for(longer);
    std::string stream;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto ended = [&] { return stream.size() >= 3 && stream.compare(stream.size() - 3, 3, "end") == 0; };
    while (!ended() && std::chrono::steady_clock::now() < bound) {
        stream += client.receive(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto body = stream.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << stream.substr(0, 200);
    EXPECT_EQ(stream.size() - body - 4, audio.size()) << stream.substr(0, 200);
    EXPECT_TRUE(stream.compare(body + 4, std::string::npos, audio) == 0);

    std::this_thread::sleep_for(longer);
    client.send("GET /after-idle HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(client.receiveReply(20000).find("GET /after-idle"), std::string::npos);
}

TEST(Server, AThrowingHandlerGets500AndTheConnectionLives) {
    TestServer server(echo);
    RawClient c(server.port());
    c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.receiveReply().rfind("HTTP/1.1 500", 0), 0u);
    c.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c.receiveReply().find("GET /after"), std::string::npos);
}

TEST(Server, UnreadBodyIsSkippedOrTheConnectionCloses) {
    TestServer server(echo);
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
    TestServer server(echo);
    RawClient c(server.port());
    c.send("POST /half HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + std::string(1 << 20, 'b'));
    std::string reply = c.receiveReply();
    EXPECT_NE(reply.find("read some"), std::string::npos);
    EXPECT_TRUE(c.closedByPeer(20000));
    // More than the system's buffers hold: only a server that still reads takes it all.
    EXPECT_TRUE(c.send(std::string(16 << 20, 'b')));
    c.close();
    EXPECT_EQ(connectionsLeftAfter(server, 20000), 0);
}

TEST(Server, AClosingConnectionWaitsForASilentClientOnlySoLong) {
    TestServer server(echo);
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(c.receiveReply().find("Connection: close"), std::string::npos);
    EXPECT_EQ(connectionsLeftAfter(server, 20000), 0) << "the client is still connected, but silent";
}

TEST(Server, HeadGetsHeadersAloneAndConnectionsEndWithTheirClients) {
    TestServer server(echo);
    {
        RawClient c(server.port());
        c.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(c.receiveUntil("\r\n\r\n", 20000));
        const std::string head = c.receive(0);
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
        EXPECT_EQ(head.find("\r\n\r\n") + 4, head.size()) << head;
        EXPECT_EQ(server.server().activeConnections(), 1);
        // The next reply follows the head directly: no body came between them.
        c.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string next = c.receiveReply(20000);
        EXPECT_EQ(next.rfind("HTTP/1.1 200", 0), 0u) << next;
        EXPECT_NE(next.find("GET /after"), std::string::npos) << next;
    }
    EXPECT_EQ(connectionsLeftAfter(server, 20000), 0);
}

TEST(Server, ConnectionCloseIsHonoured) {
    TestServer server(echo);
    RawClient c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string reply = c.receiveReply();
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(c.closedByPeer(20000));
}

TEST(Server, ABodyShorterThanDeclaredEndsTheConnectionOneLongerIsCut) {
    TestServer server(echo);
    RawClient shortReply(server.port());
    shortReply.send("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = shortReply.receive(20000); // the server closes after the cut
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "abcd");
    EXPECT_TRUE(shortReply.closedByPeer(20000));

    RawClient longReply(server.port());
    longReply.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = longReply.receiveReply();
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "abcdefghij");
    longReply.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(longReply.receiveReply().find("GET /next"), std::string::npos);
}

// A reply its handler calls failed ends without the final chunk, on a connection that closes, whether or
// not its head had gone out: the client sees a broken reply, never a whole one, and never reads the next.
TEST(Server, AnAbortedReplyEndsWithoutItsFinalChunk) {
    TestServer server([](ResponseWriter& w, Request& r) {
        w.write("abcd");
        if (r.path == "/flushed") w.flush();
        w.abort();
        w.write("never");
    });
    for (const std::string path : {"/flushed", "/buffered"}) {
        RawClient c(server.port());
        c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string got = c.receive(20000); // ends as the server closes
        EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << path << ": " << got;
        EXPECT_TRUE(got.ends_with("\r\n\r\n4\r\nabcd\r\n")) << path << ": " << got;
        EXPECT_TRUE(c.closedByPeer(20000)) << path;
    }
}

// A file served from disk, as the bridge serves a saved track: the whole of it and one range go from the
// file to the socket by the kernel where the system can, a list of ranges through the reply's own loop;
// every way gives the file's own bytes.
std::string fileBytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    return out;
}

Handler fileServer(const std::string& path) {
    return [path](ResponseWriter& w, Request& r) {
        auto file = vt::platform::File::openRead(path);
        auto info = file.info();
        if (!info) {
            writeError(w, "no file", 404);
            return;
        }
        serveFile(w, r, file, static_cast<std::uint64_t>(info->size), info->modTime, "audio/mpeg");
    };
}

struct ServedFileCase {
    const char* name;
    std::string range;               // the Range field, or empty
    std::vector<std::string> pieces; // the body: one piece whole, or each of several as a part in order
};

void PrintTo(const ServedFileCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t servedFileSize = 3 * 1024 * 1024 + 17;

class ServerServesAFile : public ::testing::TestWithParam<ServedFileCase> {};

TEST_P(ServerServesAFile, AsItsOwnBytes) {
    vt::test::TempDir dir;
    const std::string path = dir.file("track.mp3");
    vt::test::writeFile(path, fileBytes(servedFileSize));
    TestServer server(fileServer(path));
    RawClient c(server.port());
    const std::string range = GetParam().range.empty() ? "" : "Range: " + GetParam().range + "\r\n";
    for (int round = 0; round < 2; ++round) { // the connection carries on after each
        c.send("GET /track HTTP/1.1\r\nHost: x\r\n" + range + "\r\n");
        const std::string reply = c.receiveReply(20000);
        const auto body = reply.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << reply.substr(0, 200);
        EXPECT_NE(reply.find("Content-Length: "), std::string::npos);
        const std::string got = reply.substr(body + 4);
        const auto& pieces = GetParam().pieces;
        if (pieces.size() == 1) {
            EXPECT_TRUE(got == pieces[0])
                << "round " << round << ": " << got.size() << " bytes, expected " << pieces[0].size();
            continue;
        }
        std::size_t at = 0;
        for (const auto& piece : pieces) {
            at = got.find("\r\n\r\n" + piece + "\r\n--", at);
            ASSERT_NE(at, std::string::npos) << "round " << round << ": " << got;
        }
    }
}

const std::string servedFile = fileBytes(servedFileSize);

INSTANTIATE_TEST_SUITE_P(
    Table, ServerServesAFile,
    ::testing::Values(ServedFileCase{"Whole", "", {servedFile}},
                      ServedFileCase{"OneRange", "bytes=65536-1114111", {servedFile.substr(65536, 1048576)}},
                      ServedFileCase{"LastBytes", "bytes=-5", {servedFile.substr(servedFileSize - 5)}},
                      ServedFileCase{"TwoRanges",
                                     "bytes=0-9,100-70000",
                                     {servedFile.substr(0, 10), servedFile.substr(100, 69901)}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cut short while it is being sent ends the reply short of its declared length, on a connection
// that closes: the client sees the cut, and what it did get is the file's own bytes.
TEST(Server, AFileTruncatedWhileSentEndsTheReplyShort) {
    vt::test::TempDir dir;
    const std::string path = dir.file("track.mp3");
    const std::size_t size = 64u << 20; // far more than the sockets between hold
    const std::string content = fileBytes(size);
    vt::test::writeFile(path, content);
    TestServer server(fileServer(path));
    RawClient c(server.port());
    c.send("GET /track HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(c.receiveUntil("\r\n\r\n", 20000));
    std::filesystem::resize_file(vt::test::fromUtf8(path), 0); // page-aligned: nothing in flight changes
    const std::string reply = c.receive(60000);                // ends as the server closes
    const auto body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    const std::size_t got = reply.size() - body - 4;
    EXPECT_LT(got, size);
    EXPECT_TRUE(reply.compare(body + 4, got, content, 0, got) == 0) << "the bytes sent are not the file's";
    EXPECT_TRUE(c.closedByPeer(20000));
}

// A client that stops reading a large file holds only its own connection: others are served meanwhile;
// when it leaves, its connection ends, and closing the server ends one whose client still stalls.
TEST(Server, AClientThatStopsReadingAFileHoldsOnlyItsOwnConnection) {
    vt::test::TempDir dir;
    const std::string path = dir.file("track.mp3");
    vt::test::writeFile(path, fileBytes(64u << 20));
    TestServer server(fileServer(path));
    auto leaving = std::make_unique<RawClient>(server.port());
    RawClient staying(server.port());
    leaving->send("GET /track HTTP/1.1\r\nHost: x\r\n\r\n");
    staying.send("GET /track HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(leaving->receiveUntil("\r\n\r\n", 20000));
    ASSERT_TRUE(staying.receiveUntil("\r\n\r\n", 20000));
    {
        RawClient other(server.port());
        other.send("GET /track HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
        const std::string reply = other.receiveReply(20000);
        EXPECT_TRUE(reply.ends_with("\r\n\r\n" + fileBytes(10))) << reply;
    }
    leaving.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.server().activeConnections() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.server().activeConnections(), 1) << "the connection of the client that left goes on";
}

} // namespace
