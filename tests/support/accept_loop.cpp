#include "support/accept_loop.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <utility>

namespace vt::test {

namespace asio = boost::asio;
using asio::ip::tcp;

tcp::endpoint loopbackEndpoint(int port) {
    return tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
}

AcceptLoop::AcceptLoop(OnAccept onAccept)
    : onAccept_(std::move(onAccept)), acceptor_(context_, loopbackEndpoint(0)) {
    port_ = acceptor_.local_endpoint().port();
    acceptNext();
    thread_ = std::thread([this] { context_.run(); });
}

AcceptLoop::~AcceptLoop() {
    stop();
}

void AcceptLoop::stop() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

void AcceptLoop::acceptNext() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) return;
        onAccept_(std::move(socket));
        acceptNext();
    });
}

OneShotService::OneShotService(std::string reply, Then then)
    : loop_([this, then, reply = std::move(reply)](tcp::socket connection) {
          boost::system::error_code ec;
          asio::streambuf request;
          asio::read_until(connection, request, "\r\n\r\n", ec);
          asio::write(connection, asio::buffer(reply), ec);
          if (then == Then::holdOpen) held_.push_back(std::move(connection));
      }) {}

OneShotService::~OneShotService() {
    // The held sockets use the loop's context: closed once its thread is done, before the context goes.
    loop_.stop();
    held_.clear();
}

} // namespace vt::test
