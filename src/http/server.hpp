#pragma once
// The HTTP/1.1 server core: a listener on one address and one thread per accepted connection. Its only
// bounds are on a request's head, its size and the time it takes to arrive: once the head is in, nothing
// times out (audio streams and long proxy calls must never be cut), and an idle connection waits for its
// next request as long as the client keeps it.
#include "http/message.hpp"
#include "platform/result.hpp"
#include "platform/sockets.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace vt::http {

// The largest request head served (request line and header fields); a longer one gets 431. What a
// browser sends here is a few KiB: the address (a search query, a title from the catalogue) and the
// engine's own fields, with no cookies, since the bridge sets none; 32 KiB leaves room for an address
// several times the longest the page makes, and is the whole-head default of common front-end servers.
// Every connection may hold this much while its head arrives, so it bounds what slow clients cost.
constexpr std::size_t requestHeadLimit = 32 * 1024;

struct ServerOptions {
    // A request head must be whole within this long of its first byte, or the connection is closed
    // unanswered: a client that trickles a head holds a thread and its memory. The time before that
    // first byte (an idle keep-alive connection) is not counted.
    std::chrono::milliseconds headDeadline{30000};
};

class Server {
  public:
    // Opens the listener; port 0 lets the system choose.
    static platform::Result<std::unique_ptr<Server>> listen(const std::string& address, int port,
                                                            ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    // The listening socket as the system names it, for reading its options.
    platform::SocketHandle listeningSocket() const;
    // Accepts and serves until close() or an accept error; gives the error's text.
    std::string serve(Handler handler);
    // Stops accepting, ends the connections' reads and writes, and returns once every connection thread
    // is done (a handler still at work is waited for).
    void close();
    // Connections currently being served.
    int activeConnections() const;

  private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A server serving on a thread of its own, closed and joined on destruction: for tests and tools.
class BackgroundServer {
  public:
    explicit BackgroundServer(Handler handler, const std::string& address = "127.0.0.1", int port = 0,
                              ServerOptions options = {});
    ~BackgroundServer();
    int port() const { return server_->port(); }
    std::string url() const; // "http://127.0.0.1:PORT"
    Server& server() { return *server_; }

  private:
    std::unique_ptr<Server> server_;
    std::thread* thread_ = nullptr;
};

} // namespace vt::http
