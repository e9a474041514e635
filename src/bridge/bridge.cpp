#include "bridge/bridge.hpp"

#include "appdata/log.hpp"
#include "bridge/track_id.hpp"
#include "platform/folders.hpp"
#include "store/music_dir.hpp"
#include "store/time_stamp.hpp"

#include <set>
#include <utility>

namespace vt::bridge {

BridgeConfig userBridgeConfig(std::string dataFolder) {
    BridgeConfig config;
    config.dataFolder = std::move(dataFolder);
    if (std::string music = platform::musicFolder(); !music.empty())
        config.defaultSaveFolder = platform::joinPath(music, "Veltrino");
    return config;
}

Bridge::Bridge(BridgeConfig given)
    : config(std::move(given)), client(config.client), remote(config.serviceURL, client),
      library(platform::joinPath(config.dataFolder, "library.json"),
              [](std::string_view id) { return trackIdFault(id).empty(); }),
      settings(platform::joinPath(config.dataFolder, "settings.json")),
      queue(platform::joinPath(config.dataFolder, "queue.json")),
      descriptions(platform::joinPath(config.dataFolder, "descriptions.json")),
      identity(platform::joinPath(config.dataFolder, "install.id"), config.random),
      saveJobs([this](const SaveOrder& order, SaveSink& sink) {
          saveTrack(*this, order, sink, RetryPlan{config.saveRetryWaits});
      }) {}

std::string Bridge::musicDir() {
    // The settings lock is held only inside settingsGet; the folders are made without it.
    return store::musicDir(settings.settingsGet().SaveDir, config.defaultSaveFolder, config.dataFolder);
}

std::string Bridge::musicDirAsFound() {
    return store::musicDirAsFound(settings.settingsGet().SaveDir, config.defaultSaveFolder,
                                  config.dataFolder);
}

void Bridge::sweepLeftoverPartialFiles() {
    std::set<std::string> swept; // one folder named twice is swept once
    for (const std::string& folder :
         {settings.settingsGet().SaveDir, config.defaultSaveFolder, config.dataFolder}) {
        if (folder.empty() || !swept.insert(platform::pathComparisonKey(folder)).second) continue;
        if (const std::size_t removed = removeLeftoverPartialFiles(folder, config.clock()))
            appdata::logf("removed {} partial {} a stopped run left in {}", removed,
                          removed == 1 ? "file" : "files", folder);
    }
}

std::string Bridge::timeStamp() const {
    return store::formatStamp(config.clock());
}

std::int64_t Bridge::savedTrackCount() {
    const store::libListing listing = library.libList(musicDirAsFound());
    return static_cast<std::int64_t>(listing.entries.size()) + listing.unreachable.count;
}

} // namespace vt::bridge
