#pragma once
// The HTTP/1.1 server core: a listener on one address and one thread per accepted connection, with no
// time-outs or limits of its own (audio streams and long proxy calls must never starve other requests).
#include "http/message.hpp"
#include "platform/result.hpp"
#include "platform/sockets.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vt::http {

class Server {
  public:
    // Opens the listener; port 0 lets the system choose.
    static platform::Result<std::unique_ptr<Server>> listen(const std::string& address, int port);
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
    explicit BackgroundServer(Handler handler, const std::string& address = "127.0.0.1", int port = 0);
    ~BackgroundServer();
    int port() const { return server_->port(); }
    std::string url() const; // "http://127.0.0.1:PORT"
    Server& server() { return *server_; }

  private:
    std::unique_ptr<Server> server_;
    std::thread* thread_ = nullptr;
};

} // namespace vt::http
