// Lingering on a connection before closing it: the peer's late input is read until it closes, and a
// connection whose reading this side has already ended (a closing server's) is not waited on at all.
// Telling, without waiting, whether the peer has closed.
#include "platform/sockets.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using vt::platform::interruptSocket;
using vt::platform::lingerUntilPeerCloses;

// Far beyond the safety bound: a wait that runs to its limit shows as a failure, not as a slow test.
constexpr std::chrono::seconds lingerLimit{60};
constexpr std::chrono::seconds safetyBound{20};

// Two ends of one connection on 127.0.0.1: ours, which lingers, and the peer's.
struct Connection {
    asio::io_context io;
    tcp::socket ours{io};
    tcp::socket peer{io};
    Connection() {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        peer.connect(acceptor.local_endpoint());
        acceptor.accept(ours);
    }
    std::future<void> lingerInBackground() {
        return std::async(std::launch::async,
                          [this] { lingerUntilPeerCloses(ours.native_handle(), lingerLimit, lingerLimit); });
    }
};

TEST(Linger, EndsAtOnceWhenThisSideHasEndedItsReadingThoughThePeerStaysConnected) {
    Connection connection;
    interruptSocket(connection.ours.native_handle());
    auto linger = connection.lingerInBackground();
    EXPECT_EQ(linger.wait_for(safetyBound), std::future_status::ready)
        << "waited on a peer that has nothing left to send";
}

TEST(Linger, ReadsWhatThePeerStillSendsUntilItCloses) {
    Connection connection;
    connection.ours.shutdown(tcp::socket::shutdown_send);
    auto linger = connection.lingerInBackground();
    // More than the system's buffers hold: the peer gets it all out only while our side reads.
    boost::system::error_code sent;
    asio::write(connection.peer, asio::buffer(std::string(16 << 20, 'b')), sent);
    EXPECT_FALSE(sent) << sent.message();
    connection.peer.close();
    EXPECT_EQ(linger.wait_for(safetyBound), std::future_status::ready) << "the peer has closed";
}

// Whether the peer has closed, asked while it is there, while its bytes wait unread, and once it has gone.
TEST(PeerHasClosed, TellsAClosedPeerFromASilentOneWithoutTakingItsBytes) {
    using vt::platform::peerHasClosed;
    Connection connection;
    const auto ours = connection.ours.native_handle();
    EXPECT_FALSE(peerHasClosed(ours)) << "a silent peer is still there";

    asio::write(connection.peer, asio::buffer(std::string("ab")));
    // The bytes may take a moment to arrive; until they are read they hide the close that follows.
    char got[2] = {};
    connection.peer.close();
    EXPECT_FALSE(peerHasClosed(ours)) << "unread bytes count as open";
    asio::read(connection.ours, asio::buffer(got, 2));
    EXPECT_EQ(std::string(got, 2), "ab") << "the check took nothing";

    const auto giveUp = std::chrono::steady_clock::now() + safetyBound;
    while (!peerHasClosed(ours) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(peerHasClosed(ours));
}

} // namespace
