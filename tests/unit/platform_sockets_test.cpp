// Lingering on a connection before closing it: the peer's late input is read until it closes, and a
// connection whose reading this side has already ended (a closing server's) is not waited on at all.
#include "platform/sockets.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>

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

} // namespace
