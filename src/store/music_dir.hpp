#pragma once
// The save folder: where saved tracks go.
#include <string>

namespace vt::store {

// The chosen folder exactly as stored, when it exists or can be made; else the home folder's
// Music/Veltrino, when it can be made; else the data folder. Resolved afresh at every call; never fails.
std::string musicDir();

} // namespace vt::store
