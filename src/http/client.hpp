#pragma once
// The shared HTTP(S) client. Linux: a pool of libcurl easy handles (each keeps its connections alive) plus
// one share handle for DNS and TLS sessions (client_linux.cpp). Windows: a WinHTTP session per proxy in use,
// whose connection pool every request that way shares (client_windows.cpp). Safe to use from many threads
// at once.
#include "http/message.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt::http {

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // exactly these are sent
    std::optional<std::string> body;                          // sent with its length when set
};

struct ClientOptions {
    std::chrono::milliseconds timeout{90000}; // from sending to the end of the body
    int maxRedirects = 10;                    // http and https only
    std::string caFile; // PEM file of the authorities trusted for https; empty: the system's store (WinHTTP:
                        // always the store)
};

// What the receiver of a reply is told, in order: the status and headers of the final reply, then the
// body piece by piece. Returning false from either stops the transfer (not an error of the request).
struct ReplySink {
    std::function<bool(int status, const Headers& headers)> onHead;
    std::function<bool(std::string_view data)> onData;
    // When set, asked while the transfer runs whether it is still wanted; false stops it as the two above
    // do. Asked at least every `keepGoingInterval`, whether or not bytes arrive (libcurl through a multi
    // handle, WinHTTP in asynchronous mode), so a caller that gives up is heard while the service is silent.
    std::function<bool()> keepGoing;
};

constexpr std::chrono::milliseconds keepGoingInterval{25};

struct ClientResult {
    std::string error; // empty when a reply came; else the transport's error text
    int status = 0;
    bool ok() const { return error.empty(); }
};

// A whole reply held in memory.
struct BufferedReply {
    std::string error;
    int status = 0;
    Headers headers;
    std::string body;
    bool ok() const { return error.empty(); }
};

class Client {
  public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and streams the reply into the sink. An error after the head arrived (a cut body,
    // the time-out) is reported in `error` too, with `status` set.
    ClientResult send(const ClientRequest& request, const ReplySink& sink);
    // Sends the request and keeps the body, up to `limit` bytes (the rest is not read).
    BufferedReply fetch(const ClientRequest& request, std::size_t limit = 64 << 20);

  private:
    struct Impl;
    Impl* impl_;
};

// The proxy to use for a URL under the standard variables (HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy,
// NO_PROXY/no_proxy; upper case first; loopback never proxied). Empty for a direct connection.
// `getenv` is taken as a parameter so the rules can be tested with a table.
std::string proxyFor(const std::string& url, const std::function<std::string(const char*)>& getenv);

} // namespace vt::http
