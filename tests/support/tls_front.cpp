#include "support/tls_front.hpp"

#include "support/accept_loop.hpp"
#include "support/byte_splice.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <utility>

namespace vt::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {
ssl::context serverContext(const ServerIdentity& identity) {
    ssl::context tls(ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    tls.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
    return tls;
}
} // namespace

struct TlsFront::Impl {
    Impl(const ServerIdentity& identity, int plainPort)
        : tls(serverContext(identity)), plainPort(plainPort),
          loop([this](tcp::socket client) { relay(std::move(client)); }) {}

    void relay(tcp::socket client) {
        using Relay = Splice<ssl::stream<tcp::socket>, tcp::socket>;
        auto splice = std::make_shared<Relay>(ssl::stream<tcp::socket>(std::move(client), tls),
                                              tcp::socket(loop.context()));
        splice->left().async_handshake(
            ssl::stream_base::server, [this, splice](boost::system::error_code ec) {
                if (ec) return splice->close(); // the client refused the certificate, or spoke no TLS
                splice->right().async_connect(loopbackEndpoint(plainPort),
                                              [splice](boost::system::error_code ec) {
                                                  if (ec) return splice->close();
                                                  splice->start();
                                              });
            });
    }

    ssl::context tls;
    int plainPort;
    AcceptLoop loop; // last: it stops before what its connections use goes
};

TlsFront::TlsFront(const ServerIdentity& identity, int plainPort)
    : impl_(std::make_unique<Impl>(identity, plainPort)) {}

TlsFront::~TlsFront() = default;

int TlsFront::port() const {
    return impl_->loop.port();
}

} // namespace vt::test
