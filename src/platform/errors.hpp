#pragma once
// System error texts in the program's one form: "open /path: permission denied".
#include <string>

namespace vt::platform {

// The system's text for an error number, starting in lower case ("no such file or directory").
std::string errorText(int err);
// An operation on a path that failed: "OP PATH: TEXT".
std::string pathError(const std::string& op, const std::string& path, int err);

} // namespace vt::platform
