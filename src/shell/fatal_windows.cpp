// The fatal message on Windows: the log line, then the system's error box with one OK button.
#include "appdata/log.hpp"
#include "shell/fatal.hpp"

#include "platform/win32_text_windows.hpp"

#include <windows.h>

namespace vt::shell {

void fatal(const std::string& message) {
    appdata::logf("FATAL: {}", message);
    // A zero character would end the box's text early: such a message is only logged.
    if (message.find('\0') != std::string::npos) return;
    MessageBoxW(nullptr, platform::widen(message).c_str(), L"Veltrino", MB_OK | MB_ICONERROR);
}

} // namespace vt::shell
