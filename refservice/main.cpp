// veltrino-service: the reference implementation of the remote service, on 127.0.0.1.
#include "http/server.hpp"
#include "refservice/options.hpp"
#include "refservice/service.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

std::mutex outputLock;

void say(std::string_view line) {
    std::lock_guard lock(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    using namespace vt;
    auto parsed = refservice::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        fmt::print(stderr, "veltrino-service: {}\n{}", parsed.error, refservice::usage());
        return 2;
    }
    const auto& opts = parsed.options;
    if (opts.help) {
        fmt::print("{}", refservice::usage());
        return 0;
    }

    std::signal(SIGPIPE, SIG_IGN);
    // Every thread started from here on leaves SIGINT and SIGTERM to the one that waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto listening = http::Server::listen("127.0.0.1", opts.port);
    if (!listening) {
        fmt::print(stderr, "veltrino-service: cannot listen on 127.0.0.1:{}: {}\n", opts.port,
                   listening.error());
        return 1;
    }
    std::unique_ptr<http::Server> server = std::move(*listening);
    const std::string baseURL = fmt::format("http://127.0.0.1:{}", server->port());

    refservice::ServiceConfig config;
    config.dataDir = opts.dataDir;
    config.baseURL = baseURL;
    config.renderTime = std::chrono::seconds(opts.renderSeconds);
    config.downloadRate = opts.downloadRate;
    config.downloadRanges = opts.downloadRanges;
    config.cutDownloadsAfter = opts.cutDownloadsAfter;
    config.refusedDownloads = opts.refusedDownloads;
    config.latest = opts.latest;
    config.url = opts.url;
    config.notes = opts.notes;
    config.say = say;
    std::unique_ptr<refservice::Service> service;
    try {
        service = std::make_unique<refservice::Service>(config);
    } catch (const std::exception& e) {
        fmt::print(stderr, "veltrino-service: {}\n", e.what());
        return 1;
    }

    std::atomic<bool> stopping{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        stopping = true;
        server->close();
    });

    // The ready line comes first: scripts wait for it.
    say(fmt::format("veltrino-service listening on {}", baseURL));
    say(service->catalogue().origin());
    std::string result = server->serve(service->handler());
    const bool failed = !stopping;
    if (failed) say(fmt::format("veltrino-service: {}", result));

    // Wake the signal thread if serving ended on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    try {
        service->catalogue().save();
    } catch (const std::exception& e) {
        say(fmt::format("veltrino-service: {}", e.what()));
    }
    // Connections may still be in a handler; leave without tearing down what they use.
    std::fflush(stdout);
    std::_Exit(failed ? 1 : 0);
}
