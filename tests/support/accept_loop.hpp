#pragma once
// A listener on 127.0.0.1 (a port of the system's choosing) with an I/O thread of its own, handing every
// accepted connection to the owner. The owner declares it last, so it stops before the owner's state goes.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

class AcceptLoop {
  public:
    using OnAccept = std::function<void(boost::asio::ip::tcp::socket)>;

    explicit AcceptLoop(OnAccept onAccept);
    // Stops the thread; connections still open are closed.
    ~AcceptLoop();
    // Stops the thread now (again at destruction, harmlessly): an owner whose sockets belong to the
    // loop's context closes them after this and before the context goes.
    void stop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    int port() const { return port_; }
    boost::asio::io_context& context() { return context_; }

  private:
    void acceptNext();

    OnAccept onAccept_;
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    std::thread thread_;
};

// A service that answers each request with the bytes given, then closes the connection: for replies no
// well-behaved server sends, such as a body cut short of its declared length. Held open, it closes none
// and stays silent after the bytes, as a service that stalls mid-reply.
class OneShotService {
  public:
    enum class Then { close, holdOpen };
    explicit OneShotService(std::string reply, Then then = Then::close);
    ~OneShotService();
    OneShotService(const OneShotService&) = delete;
    OneShotService& operator=(const OneShotService&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(loop_.port()); }

  private:
    std::vector<boost::asio::ip::tcp::socket> held_; // used by the loop's thread only
    AcceptLoop loop_;
};

// 127.0.0.1 at a port, for the far side of a relay.
boost::asio::ip::tcp::endpoint loopbackEndpoint(int port);

} // namespace vt::test
