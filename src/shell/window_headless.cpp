// The window host of a build without a toolkit: it can never make a window.
#include "shell/log.hpp"
#include "shell/window.hpp"

namespace vt::shell {

std::unique_ptr<WindowHost> WindowHost::create(const WindowOptions&) {
    logLine("window host: this build has no window toolkit (built with VELTRINO_GUI=OFF)");
    return nullptr;
}

} // namespace vt::shell
