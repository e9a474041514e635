#pragma once
// The web-view window host: one top-level window holding one web view. One interface, one backend file per
// platform (window_linux.cpp: GTK 3 + WebKitGTK, loaded as a module; window_windows.cpp: WebView2); the
// build picks the file. Everything here runs on the main thread, which owns the toolkit.
#include "bridge/desktop.hpp"
#include "platform/result.hpp"

#include <memory>
#include <string>

namespace vt::shell {

struct WindowOptions {
    bool debug = false;    // off: no context menu, no developer tools
    std::string dataPath;  // web profile folder; empty: the program file's name in the configuration folder
    bool autoFocus = true; // the page takes the keyboard focus whenever the window becomes active
    std::string title = "Veltrino";
    int width = 1180; // outer size at creation
    int height = 820;
    bool centred = true; // on the primary screen
    int icon = 2;        // the program's icon (2: the brand mark); 0: the toolkit's default
    // The name a second launch on the same data folder reaches this window by, to bring it to the front;
    // empty: none.
    std::string applicationId;
};

class WindowHost {
  public:
    // The shown, focused window, or nullptr (after a log line of its own) when no window can be made.
    static std::unique_ptr<WindowHost> create(const WindowOptions& options);

    virtual ~WindowHost() = default;
    // The client area becomes width by height; the window stays where it is and keeps a resizable border
    // and its maximise button.
    virtual void setSize(int width, int height) = 0;
    virtual void navigate(const std::string& url) = 0;
    // Runs the toolkit's loop; returns once the window has been closed, by the user or by a failure of
    // the web engine while it set itself up.
    virtual void run() = 0;
    // The web engine failed while it set itself up (after the host's log line): the window has gone, and
    // the program ends with status 1.
    virtual bool engineFailed() const = 0;
    // Closes the window; harmless when it is gone already.
    virtual void destroy() = 0;
    // The folder chooser and file manager the page may ask for, shown on the window's thread while the
    // window lasts (any thread may ask).
    virtual std::shared_ptr<bridge::Desktop> desktop() = 0;
};

// Loads what a window needs and takes long to load (the toolkit and the web engine), so the caller can do
// it while other threads work; openWindow does it itself otherwise. Main thread only: the engine takes
// the thread that loads it for the toolkit's. Harmless when no window follows.
void prepareWindowHost();

// Sets the web engine's environment for the rendering mode the machine's graphics call for (Linux; a
// value the user set stays). Before any other thread starts: changing the environment races with its
// readers.
void prepareRenderingEnvironment();

// How the window's life ended: closed (also when none could be made, after the fatal message), or its web
// engine failed while it set itself up.
enum class WindowEnd { closed, engineFailed };

// The program's only window, showing the page at `url` (with its token) until the user closes it, and
// coming to the front when a second launch asks for `applicationId`; its desktop is in `desktop` while it
// is open. Returns at once, after a fatal message, when no window can be made.
[[nodiscard]] WindowEnd openWindow(const std::string& url, const std::string& applicationId,
                                   bridge::DesktopSlot& desktop);

// Asks the window that answers to `applicationId` (another process's) to come to the front. Fails with the
// reason none can be reached: no session bus, or no such window answers within a few seconds.
platform::Result<void> presentRunningWindow(const std::string& applicationId);

} // namespace vt::shell
