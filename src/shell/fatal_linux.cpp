// The fatal message on Linux: a GTK error dialog when a display can be opened, else only the log line.
#include "shell/fatal.hpp"
#include "shell/log.hpp"

#include <gtk/gtk.h>

namespace vt::shell {

namespace {
// GTK takes zero-terminated UTF-8; a message it would cut short or refuse is not shown at all.
bool showable(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == TRUE;
}
} // namespace

void fatal(const std::string& message) {
    logf("FATAL: {}", message);
    if (!showable(message) || !gtk_init_check(nullptr, nullptr)) return;

    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Veltrino");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the dialog leave the screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
}

} // namespace vt::shell
