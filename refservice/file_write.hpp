#pragma once
// The service's own files: folders made on start, files written beside and moved into place. Failures
// throw with the system's error text, as the program words it (platform/files.hpp).
#include <string>
#include <string_view>

namespace vt::refservice {

// Makes the folder and any missing parents; throws "cannot create DIR: reason".
void makeFolder(const std::string& dir);

// Writes `data` to `part`, then renames it over `path`, so a reader or a crash sees the old file or the
// new, never half of one. `part` is removed when either step fails; throws "open PART: reason" or
// "rename PART PATH: reason".
void writeInPlace(const std::string& path, const std::string& part, std::string_view data);

} // namespace vt::refservice
