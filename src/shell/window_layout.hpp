#pragma once
// What both window backends decide alike: where a centred window's corner goes and which folder holds the
// web engine's profile.
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shell/window.hpp"

#include <string>

namespace vt::shell {

// The offset that centres a length in the space given, rounded towards minus infinity, so a window larger
// than the screen still centres (its corner off the screen's edge by the same amount on both sides).
inline int centredOffset(int space, int length) {
    const int spare = space - length;
    return spare >= 0 ? spare / 2 : -((-spare + 1) / 2);
}

// The options' profile folder, else one named after the program file (with its extension on Windows) in
// the configuration folder (platform::configDir()), or in the temporary folder when there is none.
inline std::string webProfileFolder(const WindowOptions& options, const std::string& configFolder) {
    if (!options.dataPath.empty()) return options.dataPath;
    std::string base = configFolder;
    if (base.empty()) base = platform::tempDir();
    return platform::joinPath(base, platform::programFileName());
}

} // namespace vt::shell
