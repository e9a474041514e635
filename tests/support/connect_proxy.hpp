#pragma once
// A forward proxy that only tunnels (CONNECT), for https through a proxy named in the environment. It
// knows one host name of its own, standing for 127.0.0.1: the machine's resolver does not know that
// name, so a request for it can only arrive through the tunnel, and the client's rule that loopback is
// never proxied does not apply to it. Every other target is refused. (On Windows it is served by the
// Linux-side TLS peer: see tls_peer.cpp.)
#include <memory>
#include <string>
#include <vector>

namespace vt::test {

class ConnectProxy {
  public:
    explicit ConnectProxy(std::string loopbackName);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // The request lines received ("CONNECT host:port HTTP/1.1"), in order.
    std::vector<std::string> requestLines();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vt::test
