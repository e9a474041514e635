#pragma once
// The window's desktop on Windows: the shell's folder chooser (the open dialog in folder mode) and
// Explorer selecting a file, both on the window's thread, reached through its message queue.
#include "shell/window_desktop.hpp"

#include <windows.h>

#include <functional>
#include <string>

namespace vt::shell {

class Win32Desktop final : public WindowDesktop {
  public:
    // The message that carries a task to the window's procedure.
    static constexpr UINT taskMessage = WM_APP + 1;

    explicit Win32Desktop(HWND window) : window_(window) {}
    // The window's procedure, for taskMessage: runs the task posted.
    static void runTask(LPARAM task);
    // The window's thread, as the window goes: every ask still waiting is answered.
    void windowGone() { close(); }

  protected:
    bool post(std::function<void()> task) override;
    void showChooser(const std::string& startFolder, std::function<void(bridge::FolderChoice)> done) override;
    void showFile(const std::string& file, const std::string& folder) override;

  private:
    const HWND window_;
};

} // namespace vt::shell
