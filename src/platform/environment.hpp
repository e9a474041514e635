#pragma once
// The process's environment variables, read as UTF-8.
#include <string>

namespace vt::platform {

// The variable's value; empty when it is unset. On Windows the wide environment is read, so a value
// outside the ANSI code page (a proxy's or a folder's name) arrives whole.
std::string environmentValue(const char* name);

} // namespace vt::platform
