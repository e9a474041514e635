#pragma once
// Bringing the window of the copy that owns a data folder to the front, through the toolkit's
// single-instance mechanism on the session bus: the owner's window registers an application under the
// folder's id, and a second launch activates that application instead of opening a window of its own.
#include <gtk/gtk.h>
#include <string>

namespace vt::shell {

// The owner's side: registers `applicationId`; every activation presents `window`. The caller releases
// the application (g_object_unref) before the window goes. nullptr when the name is someone else's.
// Without a session bus the application stays unregistered and local: nobody can reach the window.
GApplication* answerActivations(const std::string& applicationId, GtkWindow* window);

} // namespace vt::shell
