#pragma once
// Starting another program, without a shell, not waited for.
#include <string>
#include <vector>

namespace vt::platform {

// Starts argv[0] (found through PATH) with the arguments; the child is reaped in the background.
// False when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

// Opens a folder in the desktop's file manager (xdg-open on Linux).
bool openFolder(const std::string& path);

} // namespace vt::platform
