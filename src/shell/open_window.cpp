#include "appdata/log.hpp"
#include "shell/fatal.hpp"
#include "shell/window.hpp"
#include "shell/window_requirements.hpp"

namespace vt::shell {

namespace {
constexpr int windowWidth = 1180;
constexpr int windowHeight = 820;

// The address as it may be logged: everything before the query, which carries the session token.
std::string withoutQuery(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}
} // namespace

WindowEnd openWindow(const std::string& url, const std::string& applicationId, bridge::DesktopSlot& desktop) {
    WindowOptions options;
    options.debug = false;
    options.autoFocus = true;
    options.title = "Veltrino";
    options.width = windowWidth;
    options.height = windowHeight;
    options.centred = true;
    options.icon = 2;
    options.applicationId = applicationId;

    std::unique_ptr<WindowHost> window = WindowHost::create(options);
    if (!window) {
        fatal(noWindowMessage());
        return WindowEnd::closed;
    }
    if (window->engineFailed()) return WindowEnd::engineFailed;
    window->setSize(windowWidth, windowHeight);
    // Before the page loads, so its first look at /native/info sees the chooser.
    desktop.attach(window->desktop());
    window->navigate(url);
    appdata::logf("webview navigating to {}", withoutQuery(url));
    window->run();
    desktop.detach();
    window->destroy();
    return window->engineFailed() ? WindowEnd::engineFailed : WindowEnd::closed;
}

} // namespace vt::shell
