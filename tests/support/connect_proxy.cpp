#include "support/connect_proxy.hpp"

#include "support/accept_loop.hpp"
#include "support/byte_splice.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vt::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Tunnel = Splice<tcp::socket, tcp::socket>;

constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::string_view refused =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view unreachable =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The port of "CONNECT NAME:PORT HTTP/1.1" when NAME is the given one.
std::optional<int> tunnelPort(std::string_view line, std::string_view name) {
    const std::string_view prefix = "CONNECT ";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    const std::string_view target = line.substr(0, line.find(' '));
    const auto colon = target.rfind(':');
    if (colon == std::string_view::npos || target.substr(0, colon) != name) return std::nullopt;
    int port = 0;
    const std::string_view digits = target.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

void answerAndClose(const std::shared_ptr<Tunnel>& tunnel, std::string_view reply) {
    asio::async_write(tunnel->left(), asio::buffer(reply.data(), reply.size()),
                      [tunnel](boost::system::error_code, std::size_t) { tunnel->close(); });
}

} // namespace

struct ConnectProxy::Impl {
    explicit Impl(std::string loopbackName)
        : loopbackName(std::move(loopbackName)),
          loop([this](tcp::socket client) { serve(std::move(client)); }) {}

    void serve(tcp::socket client);

    std::string loopbackName;
    std::mutex m;
    std::vector<std::string> requestLines;
    AcceptLoop loop; // last: it stops before what its connections use goes
};

ConnectProxy::ConnectProxy(std::string loopbackName)
    : impl_(std::make_unique<Impl>(std::move(loopbackName))) {}

ConnectProxy::~ConnectProxy() = default;

int ConnectProxy::port() const {
    return impl_->loop.port();
}

std::vector<std::string> ConnectProxy::requestLines() {
    std::lock_guard hold(impl_->m);
    return impl_->requestLines;
}

void ConnectProxy::Impl::serve(tcp::socket client) {
    auto tunnel = std::make_shared<Tunnel>(std::move(client), tcp::socket(loop.context()));
    auto head = std::make_shared<asio::streambuf>();
    asio::async_read_until(
        tunnel->left(), *head, "\r\n\r\n",
        [this, tunnel, head](boost::system::error_code ec, std::size_t headSize) {
            if (ec) return tunnel->close();
            const std::string received(asio::buffers_begin(head->data()),
                                       asio::buffers_begin(head->data()) +
                                           static_cast<std::ptrdiff_t>(headSize));
            head->consume(headSize); // what is left came after the head: the first bytes for the far side
            const std::string line = received.substr(0, received.find("\r\n"));
            {
                std::lock_guard hold(m);
                requestLines.push_back(line);
            }
            const auto port = tunnelPort(line, loopbackName);
            if (!port) return answerAndClose(tunnel, refused);
            tunnel->right().async_connect(
                loopbackEndpoint(*port), [tunnel, head](boost::system::error_code ec) {
                    if (ec) return answerAndClose(tunnel, unreachable);
                    asio::async_write(tunnel->left(), asio::buffer(established.data(), established.size()),
                                      [tunnel, head](boost::system::error_code ec, std::size_t) {
                                          if (ec) return tunnel->close();
                                          asio::async_write(
                                              tunnel->right(), head->data(),
                                              [tunnel, head](boost::system::error_code ec, std::size_t) {
                                                  if (ec) return tunnel->close();
                                                  tunnel->start();
                                              });
                                      });
                });
        });
}

} // namespace vt::test
