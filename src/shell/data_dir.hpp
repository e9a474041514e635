#pragma once
// The per-user data folder: log, library index, settings and install id.
#include <string>

namespace vt::shell {

// The configuration folder's "Veltrino" (else home's, else the working directory's), created with its
// parents (0755) at every call; the temporary folder itself when it could never be made in this process.
std::string dataDir();
std::string libPath();
std::string settingsPath();

} // namespace vt::shell
