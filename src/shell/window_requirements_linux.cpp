#include "shell/window_requirements.hpp"

namespace vt::shell {

std::string noWindowMessage() {
    return "This build needs a graphical display and the WebKitGTK 4.1 web engine.\n\n"
           "Install WebKitGTK 4.1 (the package libwebkit2gtk-4.1-0), then start Veltrino again "
           "from a desktop session.";
}

} // namespace vt::shell
