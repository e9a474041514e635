// The fatal message on Linux: the log line, then the window module's error box when it can be loaded.
#include "appdata/log.hpp"
#include "shell/fatal.hpp"
#include "shell/window_module_linux.hpp"

namespace vt::shell {

void fatal(const std::string& message) {
    appdata::logf("FATAL: {}", message);
    const WindowModule& m = windowModule();
    if (m.fatal) m.fatal(message.data(), message.size());
}

} // namespace vt::shell
