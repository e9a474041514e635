#pragma once
// A forward proxy that only tunnels (CONNECT), for https through a proxy named in the environment. It
// knows one host name of its own, standing for 127.0.0.1: the machine's resolver does not know that
// name, so a request for it can only arrive through the tunnel, and the client's rule that loopback is
// never proxied does not apply to it. Every other target is refused.
#include "support/accept_loop.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace vt::test {

class ConnectProxy {
  public:
    explicit ConnectProxy(std::string loopbackName);
    std::string url() const; // "http://127.0.0.1:PORT"
    // The request lines received ("CONNECT host:port HTTP/1.1"), in order.
    std::vector<std::string> requestLines();

  private:
    void serve(boost::asio::ip::tcp::socket client);

    std::string loopbackName_;
    std::mutex m_;
    std::vector<std::string> requestLines_;
    AcceptLoop loop_; // last: it stops before what its connections use goes
};

} // namespace vt::test
