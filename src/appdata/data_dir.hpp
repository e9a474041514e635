#pragma once
// The per-user data folder: log, library index, settings, install id and queue. Found once at start-up;
// the stores make it again should it go while the program runs.
#include <string>

namespace vt::appdata {

// "Veltrino" in the configuration folder `configBase` (else in `homeBase`, else in the working directory),
// made with its parents (0755); the temporary folder itself when it cannot be made.
std::string findDataFolder(const std::string& configBase, const std::string& homeBase);
// The data folder of this user: findDataFolder over the platform's configuration and home folders.
std::string dataDir();

} // namespace vt::appdata
