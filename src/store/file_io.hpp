#pragma once
// Whole-file reads and writes for the store's files, and folder creation. Errors come back as texts in
// the form "op PATH: reason" ("open /x/install.id: permission denied").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::store {

// The file's whole content; std::nullopt when it cannot be opened or read (missing, a folder, no access).
std::optional<std::string> readWholeFile(const std::string& path);

// Creates or truncates the file (permission bits 0644) and writes `data`; with `sync` the data reaches
// the disk before the call returns. Empty on success, else the error's text.
std::string writeWholeFile(const std::string& path, std::string_view data, bool sync);

// Writes `data` to "<path>.tmp" (synced), then renames it over `path`, only when the write succeeded: a
// crash or a failed write leaves the old file whole. Empty on success, else the error's text.
std::string replaceFile(const std::string& path, std::string_view data);

// One question to the file system: the size of what is at the path (0 for anything but a regular file),
// or std::nullopt when it cannot say (nothing there, no access, an empty path).
std::optional<std::int64_t> pathSize(const std::string& path);

// Creates the folder and any missing parents (0755). True when it exists as a folder afterwards.
bool makeFolders(const std::string& path);

} // namespace vt::store
