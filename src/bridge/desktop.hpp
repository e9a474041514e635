#pragma once
// What the page may ask of the program's window beyond HTTP: the system's folder chooser and the file
// manager showing one file. The window offers it while it is open; without a window (-no-gui,
// -selftest) nothing does. Calls come from server threads; the window answers on its own thread.
#include <memory>
#include <mutex>
#include <string>

namespace vt::bridge {

struct FolderChoice {
    enum class Outcome {
        chosen,    // `folder` is what the user picked
        cancelled, // the user closed the chooser without a folder
        busy,      // a chooser is open already; nothing was shown
        failed,    // none could be shown, or the window went while it was open; `error` says why
    };
    Outcome outcome = Outcome::failed;
    std::string folder;
    std::string error;
};

class Desktop {
  public:
    virtual ~Desktop() = default;
    // Shows the folder chooser, modal to the window, opening at `startFolder`; returns once the user has
    // answered (or at once when another chooser is open).
    virtual FolderChoice chooseFolder(const std::string& startFolder) = 0;
    // Has the file manager open `folder` with `file` (a file in it) selected; not waited for. Empty once
    // asked, else why it could not be.
    virtual std::string showInFolder(const std::string& file, const std::string& folder) = 0;
};

// The window's desktop while the window is open: set by the shell, read by the routes.
class DesktopSlot {
  public:
    void attach(std::shared_ptr<Desktop> desktop) {
        std::lock_guard hold(mutex_);
        desktop_ = std::move(desktop);
    }
    void detach() { attach(nullptr); }
    // The desktop, kept alive for the caller's use; nullptr when no window is open.
    std::shared_ptr<Desktop> current() const {
        std::lock_guard hold(mutex_);
        return desktop_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Desktop> desktop_;
};

} // namespace vt::bridge
