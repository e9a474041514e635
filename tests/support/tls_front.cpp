#include "support/tls_front.hpp"

#include "support/byte_splice.hpp"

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

TlsFront::TlsFront(const ServerIdentity& identity, int plainPort)
    : tls_(serverContext(identity)), plainPort_(plainPort),
      loop_([this](tcp::socket client) { relay(std::move(client)); }) {}

std::string TlsFront::url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port());
}

void TlsFront::relay(tcp::socket client) {
    using Relay = Splice<ssl::stream<tcp::socket>, tcp::socket>;
    auto splice = std::make_shared<Relay>(ssl::stream<tcp::socket>(std::move(client), tls_),
                                          tcp::socket(loop_.context()));
    splice->left().async_handshake(ssl::stream_base::server, [this, splice](boost::system::error_code ec) {
        if (ec) return splice->close(); // the client refused the certificate, or spoke no TLS
        splice->right().async_connect(loopbackEndpoint(plainPort_), [splice](boost::system::error_code ec) {
            if (ec) return splice->close();
            splice->start();
        });
    });
}

} // namespace vt::test
