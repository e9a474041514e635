#pragma once
// The window's desktop on Linux: the toolkit's portal-aware folder chooser and the desktop's file-manager
// interface on the session bus, both on GTK's thread.
#include "shell/window_desktop.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <string>

namespace vt::shell {

class GtkDesktop final : public WindowDesktop {
  public:
    // `window` stays until windowGone.
    explicit GtkDesktop(GtkWindow* window);
    // GTK's thread, as the window goes: an open chooser goes with it, and every ask still waiting is
    // answered.
    void windowGone();

  protected:
    bool post(std::function<void()> task) override;
    void showChooser(const std::string& startFolder, std::function<void(bridge::FolderChoice)> done) override;
    void showFile(const std::string& file, const std::string& folder) override;

  private:
    static void onResponse(GtkNativeDialog* dialog, gint response, gpointer self);
    static void onShown(GObject* source, GAsyncResult* result, gpointer folder);

    GtkWindow* window_;
    GtkFileChooserNative* chooser_ = nullptr; // the open chooser, if any
    std::function<void(bridge::FolderChoice)> done_;
};

} // namespace vt::shell
