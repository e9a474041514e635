#pragma once
// The process's environment variables, read as UTF-8.
#include <string>

namespace vt::platform {

// The variable's value; empty when it is unset. On Windows the wide environment is read, so a value
// outside the ANSI code page (a proxy's or a folder's name) arrives whole.
std::string environmentValue(const char* name);

// Sets the variable to the value unless it is set already (a value the user gave stays, even an empty
// one). Changing the environment races with every thread that reads it: call before any other starts.
void setEnvironmentDefault(const char* name, const std::string& value);

} // namespace vt::platform
