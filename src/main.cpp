// Start-up: the program's order of work, nothing else.
#include "appdata/data_dir.hpp"
#include "appdata/log.hpp"
#include "bridge/embedded_ui.hpp"
#include "bridge/server.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "selftest/selftest.hpp"
#include "service/checkin.hpp"
#include "service/product.hpp"
#include "shell/fatal.hpp"
#include "shell/flags.hpp"
#include "shell/single_instance.hpp"
#include "shell/window.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <system_error>
#include <thread>

using namespace vt;

namespace {
// Every log write is complete when it returns, so the process may end without running destructors
// while server threads still hold connections.
[[noreturn]] void endProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
} // namespace

int main(int argc, char** argv) {
    // A write past the file size limit must fail with its error (EFBIG) and be answered like any other
    // failed write, not end the program.
    platform::ignoreFileSizeLimit();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = shell::parseFlags(args);
    std::string program = argc > 0 ? argv[0] : "veltrino";
    if (parsed.outcome == shell::FlagParse::Outcome::help) {
        std::cerr << shell::usageText(program);
        return 0;
    }
    if (parsed.outcome == shell::FlagParse::Outcome::error) {
        std::cerr << parsed.error << "\n" << shell::usageText(program);
        return 2;
    }

    std::string dataFolder = appdata::dataDir();
    bool logOpen = appdata::openLogFile(platform::joinPath(dataFolder, "veltrino.log"));
    appdata::logf("--- {} {} starting ({}/{}) ---", productName, productVersion, productOS, productArch);

    // One copy serves a data folder; a second start hands over to it before starting a server of its own.
    // The self-test only reads the library, so it runs beside a copy that serves.
    shell::DataFolderClaim claim;
    if (!parsed.flags.selftest) {
        claim = shell::claimDataFolder(dataFolder);
        if (claim.ownedElsewhere()) {
            int status = shell::deferToRunningCopy(claim, parsed.flags.noGui);
            if (logOpen) appdata::closeLogFile();
            return status;
        }
    }

    if (bridge::embeddedUI().empty()) {
        appdata::logf("embedded ui missing: {}", "no files were laid into the program");
        endProcess(1);
    }
    auto startBridge = [&dataFolder] { return bridge::startServer(bridge::userBridgeConfig(dataFolder)); };
    auto started = [&] {
        if (parsed.flags.selftest || parsed.flags.noGui) return startBridge();
        shell::prepareRenderingEnvironment(); // while no other thread reads the environment
        // The bridge starts on a thread of its own while this one, which the toolkit must own, loads the
        // window's toolkit and web engine.
        std::future<decltype(startBridge())> starting;
        try {
            starting = std::async(std::launch::async, startBridge);
        } catch (const std::system_error&) {
            return startBridge(); // no thread to spare: one after the other
        }
        shell::prepareWindowHost();
        return starting.get();
    }();
    if (!started) {
        shell::fatal("Could not start the local server: " + started.error());
        if (logOpen) appdata::closeLogFile();
        return 0;
    }
    const std::unique_ptr<bridge::server> srv = std::move(*started);
    appdata::logf("local server on http://127.0.0.1:{}/", srv->port);

    if (parsed.flags.selftest) endProcess(selftest::runSelftest(*srv));
    // A killed run's partial files go once this copy holds the data folder: no other copy saves beside it
    // (the self-test, which may run beside one, never gets here).
    if (claim.lock.outcome() == platform::InstanceLock::Outcome::acquired)
        srv->bridge.sweepLeftoverPartialFiles();

    // Neither waited for (the process ends with _Exit, wherever the check-in has got to) nor detached:
    // a detached thread's end can take a later thread's start with it on Windows (platform/thread_group).
    try {
        static const auto* checkIn = new std::thread([&bridge = srv->bridge] {
            service::launchCheckIn(bridge.remote, bridge.identity.installID(), bridge.savedTrackCount());
        });
        (void)checkIn;
    } catch (const std::system_error& e) {
        appdata::logf("check-in skipped: no thread for it: {}", e.what());
    }

    if (parsed.flags.noGui) {
        std::cout << srv->url << "\n" << std::flush;
        platform::blockForever();
    }

    const shell::WindowEnd end = shell::openWindow(srv->url, claim.applicationId, srv->bridge.desktop);
    // The engine's failure has its own last line in the log.
    if (end == shell::WindowEnd::closed) appdata::logLine("window closed, exiting");
    // Saves still under way end with the process: their partial files go first, and the save jobs are
    // told to stop, so none asks again for a download and makes a new one.
    srv->bridge.saveJobs.cancelAll();
    srv->bridge.partialFiles.removeAll();
    if (logOpen) appdata::closeLogFile();
    endProcess(end == shell::WindowEnd::closed ? 0 : 1);
}
