#pragma once
// The save folder: where saved tracks go.
#include <string>

namespace vt::store {

// The chosen folder exactly as stored, when it exists or can be made; else `defaultFolder` (the home
// folder's Music/Veltrino; empty when there is none), when it can be made; else `dataFolder`. Resolved
// afresh at every call; never fails.
std::string musicDir(const std::string& chosen, const std::string& defaultFolder,
                     const std::string& dataFolder);

// The save folder as it stands, making no folder: the chosen folder unless it runs into something other
// than a folder (when it is away, a drive unplugged, it is still the user's folder); else the default, on
// the same terms; else `dataFolder`. What a listing and the about box show, and a listing looks in.
std::string musicDirAsFound(const std::string& chosen, const std::string& defaultFolder,
                            const std::string& dataFolder);

} // namespace vt::store
