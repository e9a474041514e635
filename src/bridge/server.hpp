#pragma once
// The bridge server: the loopback HTTP server between the page and the machine, with the bridge's state it
// serves. One record per process, complete before serving starts.
#include "bridge/bridge.hpp"
#include "http/router.hpp"
#include "platform/result.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vt::http {
class Server;
}

namespace vt::bridge {

struct server {
    explicit server(BridgeConfig config) : bridge(std::move(config)) {}

    std::string url;   // "http://127.0.0.1:PORT/?t=TOKEN"
    std::string token; // 32 lowercase hex digits
    int port = 0;
    Bridge bridge;
    http::Mux mux;

    void routes(); // from routeTable (route_table.hpp)
    http::Handler guard(http::Handler handler) const;
    std::string url2(const std::string& path) const; // "http://127.0.0.1:PORT" + path

    std::shared_ptr<http::Server> listener; // owned here so the record keeps the socket alive
    std::thread serving;
    std::atomic<bool> closing{false};

    server(const server&) = delete;
    server& operator=(const server&) = delete;
    // The program never ends its server; tests do, and must not leave a thread serving a dead record.
    ~server();
};

// Listens on 127.0.0.1 at a port the system picks, makes the token, builds the routes and starts serving
// on a thread of its own. Fails when the listener or the random source does.
platform::Result<std::unique_ptr<server>> startServer(BridgeConfig config);

} // namespace vt::bridge
