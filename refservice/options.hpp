#pragma once
// The service's command line.
#include <cstdint>
#include <string>
#include <vector>

namespace vt::refservice {

struct Options {
    int port = 8787;
    std::string dataDir; // empty: a folder under the temporary folder
    int renderSeconds = 8;
    int downloadRate = 0;       // bytes per second for /dl/ downloads; 0: as fast as the connection goes
    bool downloadRanges = true; // /dl/ answers Range requests (and says so)
    std::int64_t cutDownloadsAfter = 0; // a /dl/ reply from the first byte ends after this many; 0: never
    std::vector<std::int64_t> refusedDownloads; // track ids whose /dl/ answers 500
    std::string latest = "1.0.0";
    std::string url = "https://veltrino.example/download";
    std::string notes = "Bug fixes and a smoother player.";
    bool help = false;
};

struct OptionsParse {
    Options options;
    std::string error; // set when the command line is wrong
};

// `--port N`, `--data DIR`, `--render-seconds N`, `--download-rate BYTES`, `--download-ranges on|off`,
// `--cut-downloads-after BYTES`, `--refuse-downloads ID,ID,...`, `--latest V`, `--url U`, `--notes T`,
// `--help`; each value also as `--name=value`. `args` leaves out the program name.
OptionsParse parseOptions(const std::vector<std::string>& args);

std::string usage();

// The data folder when none is given: "veltrino-service" in the temporary folder.
std::string defaultDataDir();

} // namespace vt::refservice
