#pragma once
// The service's command line.
#include <string>
#include <vector>

namespace vt::refservice {

struct Options {
    int port = 8787;
    std::string dataDir; // empty: a folder under the temporary folder
    int renderSeconds = 8;
    int downloadRate = 0; // bytes per second for /dl/ downloads; 0: as fast as the connection goes
    std::string latest = "1.0.0";
    std::string url = "https://veltrino.example/download";
    std::string notes = "Bug fixes and a smoother player.";
    bool help = false;
};

struct OptionsParse {
    Options options;
    std::string error; // set when the command line is wrong
};

// `--port N`, `--data DIR`, `--render-seconds N`, `--download-rate BYTES`, `--latest V`, `--url U`, `--notes
// T`, `--help`; each value also as `--name=value`. `args` leaves out the program name.
OptionsParse parseOptions(const std::vector<std::string>& args);

std::string usage();

// The data folder when none is given: "veltrino-service" in the temporary folder.
std::string defaultDataDir();

} // namespace vt::refservice
