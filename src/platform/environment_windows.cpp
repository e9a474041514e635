#include "platform/environment.hpp"

#include "platform/win32_text_windows.hpp"

#include <cstdlib>
#include <windows.h>

namespace vt::platform {

std::string environmentValue(const char* name) {
    return narrow(environmentVariable(widen(name).c_str()));
}

void setEnvironmentDefault(const char* name, const std::string& value) {
    const std::wstring wide = widen(name);
    if (GetEnvironmentVariableW(wide.c_str(), nullptr, 0) != 0) return; // set, even empty: its size is 1
    // The C runtime's copy and the process's own block alike, so getenv and child processes both see it.
    _wputenv_s(wide.c_str(), widen(value).c_str());
}

} // namespace vt::platform
