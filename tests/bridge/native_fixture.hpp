#pragma once
// What the native-route suites share: the real bridge server over a test's own folders, a fake service
// whose replies each test sets and which records what reached it, and a client that carries the session
// token.
#include "bridge/server.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "platform/folders.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vt::test {

// A text as it stands inside a JSON string (a Windows path's backslashes doubled).
inline std::string inJson(const std::string& text) {
    const std::string quoted = nlohmann::json(text).dump();
    return quoted.substr(1, quoted.size() - 2);
}

// Bytes that differ from place to place, so a misplaced or repeated piece shows.
inline std::string patternBytes(std::size_t size, char seed = 'a') {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return out;
}

// Far beyond what any step takes: a wait that reaches it shows as a failure.
constexpr auto safetyBound = std::chrono::seconds(20);

// Waits until `done` holds, looking every few milliseconds; false at the safety bound.
inline bool waitUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + safetyBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The configuration a user's program would have, pointed into a test's folders and at its service.
inline bridge::BridgeConfig testBridgeConfig(const TestFolders& folders, const std::string& serviceURL) {
    bridge::BridgeConfig config;
    config.dataFolder = folders.dataFolder();
    config.defaultSaveFolder = folders.musicFolder();
    config.serviceURL = serviceURL;
    return config;
}

struct Arrival {
    std::string method;
    std::string target;
    std::string userAgent;
    std::string body;
};

// The remote service as the tests want it: one reply for every request, optionally held back until the
// test lets it go.
class FakeService {
  public:
    FakeService() : server_([this](http::ResponseWriter& w, http::Request& r) { handle(w, r); }) {}
    ~FakeService() { release(); }

    std::string url() const { return server_.url(); }
    int port() const { return server_.port(); }

    void answer(int status, std::string body, std::string contentType = "audio/mpeg") {
        std::lock_guard hold(m_);
        status_ = status;
        body_ = std::move(body);
        contentType_ = std::move(contentType);
    }
    // Replies wait until release(); arrivals are recorded before the wait.
    void holdReplies() {
        std::lock_guard hold(m_);
        held_ = true;
    }
    void release() {
        std::lock_guard hold(m_);
        held_ = false;
        cv_.notify_all();
    }
    // Waits until `count` requests have arrived (a safety bound, not a measurement).
    bool waitForArrivals(std::size_t count) {
        std::unique_lock hold(m_);
        return cv_.wait_for(hold, std::chrono::seconds(20), [&] { return arrivals_.size() >= count; });
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard hold(m_);
        return arrivals_;
    }

  private:
    void handle(http::ResponseWriter& w, http::Request& r) {
        Arrival a{r.method, r.target, r.headers.get("User-Agent"), r.readBody(1 << 20).value_or("")};
        int status;
        std::string body, contentType;
        {
            std::unique_lock hold(m_);
            arrivals_.push_back(std::move(a));
            cv_.notify_all();
            cv_.wait_for(hold, std::chrono::seconds(20), [&] { return !held_; });
            status = status_;
            body = body_;
            contentType = contentType_;
        }
        w.header().set("Content-Type", contentType);
        w.writeHeader(status);
        w.write(body);
    }

    std::mutex m_;
    std::condition_variable cv_;
    int status_ = 200;
    std::string body_;
    std::string contentType_ = "audio/mpeg";
    bool held_ = false;
    std::vector<Arrival> arrivals_;
    http::BackgroundServer server_; // last: it stops before the state its handler uses goes
};

struct Reply {
    int status = 0;
    std::string error; // the transport's, when no reply came
    http::Headers headers;
    std::string body;
};

// A test against the real bridge server: its own folders, fresh stores, the fake service as the remote
// service.
class NativeRoutesTest : public ::testing::Test {
  protected:
    void SetUp() override { startBridge(bridgeConfig()); }
    void TearDown() override { srv.reset(); }

    virtual bridge::BridgeConfig bridgeConfig() const { return testBridgeConfig(home, upstream.url()); }
    // Starts a bridge (the one before, if any, stops first): a test that needs another configuration, or
    // a restart over the same folders, calls this.
    void startBridge(bridge::BridgeConfig config) {
        srv.reset();
        auto started = bridge::startServer(std::move(config));
        ASSERT_TRUE(started) << started.error();
        srv = std::move(*started);
    }
    // The same folders with another remote service, as a restart pointed elsewhere.
    void useService(const std::string& url) {
        bridge::BridgeConfig config = bridgeConfig();
        config.serviceURL = url;
        startBridge(std::move(config));
    }
    bridge::Bridge& state() { return srv->bridge; }

    // A request with the session token in the header; `target` is the path and query.
    Reply send(const std::string& method, const std::string& target,
               std::vector<std::pair<std::string, std::string>> headers = {},
               std::optional<std::string> body = std::nullopt) {
        http::ClientRequest request;
        request.method = method;
        request.url = srv->url2(target);
        request.headers = std::move(headers);
        request.headers.emplace_back("X-VT-Token", srv->token);
        request.body = std::move(body);
        http::BufferedReply got = client.fetch(request);
        return Reply{got.status, got.error, got.headers, got.body};
    }
    Reply get(const std::string& target) { return send("GET", target); }

    std::string musicFolder() const { return home.musicFolder(); }
    std::string dataFolder() const { return home.dataFolder(); }
    // What the save folder holds, sorted: a left-over partial file shows here.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(musicFolder())) return names;
        for (const auto& e : std::filesystem::directory_iterator(musicFolder()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestFolders home;
    FakeService upstream;
    http::Client client;
    std::unique_ptr<bridge::server> srv;
};

} // namespace vt::test
