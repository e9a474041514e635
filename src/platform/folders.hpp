#pragma once
// The user's per-user folders, as the platform names them. Empty when the platform cannot tell.
#include <string>

namespace vt::platform {

// Linux: $XDG_CONFIG_HOME when set and absolute, else $HOME/.config.
std::string configDir();
// Linux: $HOME.
std::string homeDir();
// Linux: $TMPDIR, else /tmp.
std::string tempDir();
// The path separator joined between two parts ("a" + "b" gives "a/b"; an empty base gives "b").
std::string joinPath(const std::string& base, const std::string& name);
// File name of the running program ("veltrino").
std::string programFileName();

} // namespace vt::platform
