#pragma once
// The user's per-user folders, as the platform names them, and paths joined the platform's way. Empty
// when the platform cannot tell.
#include "platform/environment.hpp"

#include <functional>
#include <string>

namespace vt::platform {

// Where the folders below read the variables that name them: the process's environment, unless a caller
// gives another (a table of cases).
using EnvironmentReader = std::function<std::string(const char* name)>;

// Linux: $XDG_CONFIG_HOME when set and absolute, else $HOME/.config. Windows: %APPDATA%.
std::string configDir(const EnvironmentReader& env = environmentValue);
// Linux: $HOME. Windows: %USERPROFILE%.
std::string homeDir(const EnvironmentReader& env = environmentValue);
// Linux: $TMPDIR, else /tmp. Windows: the system's temporary folder, without a trailing backslash.
std::string tempDir();
// The user's music folder. Linux: $HOME/Music. Windows: %USERPROFILE%\Music.
std::string musicFolder(const EnvironmentReader& env = environmentValue);
// The path separator joined between two parts ("a" + "b" gives "a/b", on Windows "a\b"; an empty base
// gives "b").
std::string joinPath(const std::string& base, const std::string& name);
// The folder a path is in ("/a/b/c" gives "/a/b"; on Windows either separator counts); "." for a bare name.
std::string parentFolder(const std::string& path);
// Whether a path names its place from the root, whatever the current folder: on Linux it starts with "/";
// on Windows it names its drive ("C:\...", either separator) or share ("\\server\share...").
bool isAbsolutePath(const std::string& path);
// The last name of a path ("/a/b/c" gives "c"; on Windows either separator counts); the path itself when it
// has no separator.
std::string fileNameOf(const std::string& path);
// A path as the system tells names apart, for comparing two spellings of one path: unchanged on Linux; on
// Windows, which ignores letter case in names, in upper case, folded as the file system folds it.
std::string pathComparisonKey(const std::string& path);

} // namespace vt::platform
