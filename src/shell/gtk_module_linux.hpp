#pragma once
// The GTK/WebKitGTK window module: built as a shared object the program loads only when it opens a window
// or shows the fatal box, so serving, -no-gui and -selftest never map the toolkit or the web engine.
#include "shell/window.hpp"

#include <memory>
#include <string>

namespace vt::shell {

// nullptr, after a log line of its own, when no display can be opened or the web view cannot be made.
std::unique_ptr<WindowHost> createGtkWindowHost(const WindowOptions& options);
// The error box; returns when dismissed. Nothing is shown without a display or for text GTK cannot show.
void showFatalBox(const std::string& message);
// The window of another process that answers to `applicationId` comes to the front; fails with the reason
// none answers.
platform::Result<void> activateRunningWindow(const std::string& applicationId);

} // namespace vt::shell

// The module's entry points, looked up by name after it is loaded.
extern "C" {
vt::shell::WindowHost* vtGtkCreateWindowHost(const vt::shell::WindowOptions* options);
void vtGtkShowFatalBox(const char* message, std::size_t size);
bool vtGtkPresentRunningWindow(const std::string* applicationId, std::string* error);
}
