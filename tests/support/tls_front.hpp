#pragma once
// An https door in front of a plain-http test server: it answers TLS on 127.0.0.1 with the identity it is
// given and relays the bytes within to the server's port, so a fake upstream that already records its
// requests and sets its replies is reached over TLS unchanged. (On Windows it is served by the Linux-side
// TLS peer: see tls_peer.cpp.)
#include "support/test_authority.hpp"

#include <memory>
#include <string>

namespace vt::test {

class TlsFront {
  public:
    TlsFront(const ServerIdentity& identity, int plainPort);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int port() const;
    // "https://HOST:PORT": the host name the client is to ask for (the front answers any).
    std::string url(const std::string& host = "localhost") const {
        return "https://" + host + ":" + std::to_string(port());
    }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vt::test
