#pragma once
// The bridge's state: everything the routes read and change, made once from an explicit configuration and
// owned here (no route reaches a process-wide store). Start-up makes one for the program; a test makes its
// own over a temporary folder.
#include "bridge/desktop.hpp"
#include "bridge/partial_files.hpp"
#include "bridge/save_jobs.hpp"
#include "bridge/save_locks.hpp"
#include "http/client.hpp"
#include "platform/random.hpp"
#include "service/service.hpp"
#include "store/descriptions.hpp"
#include "store/install_id.hpp"
#include "store/job_queue.hpp"
#include "store/library.hpp"
#include "store/settings.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace vt::bridge {

struct BridgeConfig {
    std::string dataFolder;        // found once at start-up and made by then
    std::string defaultSaveFolder; // the home folder's Music/Veltrino; empty when there is none
    std::string serviceURL = service::defaultBaseURL();
    http::ClientOptions client;                                             // every call to the service
    std::function<std::time_t()> clock = [] { return std::time(nullptr); }; // saves' time stamps
    platform::RandomSource random = platform::cryptoRandom;                 // session token, install id
    // A save job's waits before asking again for a download the network cut: a blip passes in a
    // second, a dropped link or a restarted router takes longer; after the third the save has failed.
    std::vector<std::chrono::milliseconds> saveRetryWaits{std::chrono::seconds(1), std::chrono::seconds(4),
                                                          std::chrono::seconds(15)};
};

// The configuration for this user: the data folder given, the save folder's default under the user's
// music folder, the rest as the build sets it.
BridgeConfig userBridgeConfig(std::string dataFolder);

struct Bridge {
    explicit Bridge(BridgeConfig config);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The save folder in force (store::musicDir over the settings), made when missing; resolved afresh at
    // every call. For a save.
    std::string musicDir();
    // The same folder as it stands, making none (store::musicDirAsFound): for a listing, which must not
    // make a folder where a drive is away.
    std::string musicDirAsFound();
    // Removes the partial files a killed run left in every folder saves may have gone to (the chosen
    // save folder, the default one, the data folder), making none of them. For a copy that holds the
    // data folder only, before it serves the page.
    void sweepLeftoverPartialFiles();
    // The time stamp of a save made now.
    std::string timeStamp() const;
    // The number of saved tracks a check-in reports: a fresh listing's over the save folder as it stands,
    // which also prunes the index and takes back lost tracks (at start, the launch check-in's is the
    // first); tracks whose folder is away still count.
    std::int64_t savedTrackCount();

    const BridgeConfig config;
    http::Client client;
    const service::Remote remote;
    store::Library library;
    store::SettingsStore settings;
    store::JobQueue queue;
    store::Descriptions descriptions;
    const store::InstallIdentity identity;
    SaveLocks saveLocks;
    PartialFiles partialFiles;
    DesktopSlot desktop; // the window's folder chooser and file manager, while it is open
    SaveJobs saveJobs;   // last: its workers stop before the state their saves use goes
};

} // namespace vt::bridge
