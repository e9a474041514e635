#include "platform/environment.hpp"

#include "platform/win32_text_windows.hpp"

namespace vt::platform {

std::string environmentValue(const char* name) {
    return narrow(environmentVariable(widen(name).c_str()));
}

} // namespace vt::platform
