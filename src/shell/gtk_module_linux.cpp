// Entry points of the window module.
#include "shell/gtk_module_linux.hpp"

extern "C" {

__attribute__((visibility("default"))) vt::shell::WindowHost*
vtGtkCreateWindowHost(const vt::shell::WindowOptions* options) {
    return vt::shell::createGtkWindowHost(*options).release();
}

__attribute__((visibility("default"))) void vtGtkShowFatalBox(const char* message, std::size_t size) {
    vt::shell::showFatalBox(std::string(message, size));
}

__attribute__((visibility("default"))) bool vtGtkPresentRunningWindow(const std::string* applicationId,
                                                                      std::string* error) {
    vt::platform::Result<void> activated = vt::shell::activateRunningWindow(*applicationId);
    *error = activated.error();
    return static_cast<bool>(activated);
}
}
