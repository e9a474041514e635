#pragma once
// An https door in front of a plain-http test server: it answers TLS on 127.0.0.1 with the identity it is
// given and relays the bytes within to the server's port, so a fake upstream that already records its
// requests and sets its replies is reached over TLS unchanged.
#include "support/accept_loop.hpp"
#include "support/test_authority.hpp"

#include <boost/asio/ssl/context.hpp>

#include <string>

namespace vt::test {

class TlsFront {
  public:
    TlsFront(const ServerIdentity& identity, int plainPort);
    int port() const { return loop_.port(); }
    // "https://HOST:PORT": the host name the client is to ask for (the front answers any).
    std::string url(const std::string& host = "localhost") const;

  private:
    void relay(boost::asio::ip::tcp::socket client);

    boost::asio::ssl::context tls_;
    int plainPort_;
    AcceptLoop loop_; // last: it stops before what its connections use goes
};

} // namespace vt::test
