#pragma once
// The save folder: where saved tracks go.
#include <string>

namespace vt::store {

// The chosen folder exactly as stored, when it exists or can be made; else `defaultFolder` (the home
// folder's Music/Veltrino; empty when there is none), when it can be made; else `dataFolder`. Resolved
// afresh at every call; never fails.
std::string musicDir(const std::string& chosen, const std::string& defaultFolder,
                     const std::string& dataFolder);

} // namespace vt::store
