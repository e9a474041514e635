#include "shell/window_requirements.hpp"

namespace vt::shell {

std::string noWindowMessage() {
    return "This build needs the Microsoft WebView2 runtime.\n\n"
           "Install it from https://developer.microsoft.com/en-us/microsoft-edge/webview2/ "
           "and start Veltrino again.";
}

} // namespace vt::shell
