// The fatal box on Linux, in the window module: a GTK error dialog when a display can be opened.
#include "shell/gtk_module_linux.hpp"

#include <gtk/gtk.h>

namespace vt::shell {

namespace {
// GTK takes zero-terminated UTF-8; a message it would cut short or refuse is not shown at all.
bool showable(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == TRUE;
}

// An error box: the error icon beside the message, one OK button, captioned "Veltrino". Built by hand
// because GTK 3's message dialog no longer draws its icon.
GtkWidget* errorBox(const std::string& message) {
    GtkWidget* dialog =
        gtk_dialog_new_with_buttons("Veltrino", nullptr, GTK_DIALOG_MODAL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(row), 16);
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    GtkWidget* text = gtk_label_new(message.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
    gtk_label_set_selectable(GTK_LABEL(text), TRUE);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row);
    gtk_widget_show_all(dialog);
    // A selectable label would otherwise take the focus and show its whole text selected.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
    return dialog;
}
} // namespace

void showFatalBox(const std::string& message) {
    if (!showable(message) || !gtk_init_check(nullptr, nullptr)) return;

    GtkWidget* dialog = errorBox(message);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the box leave the screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
}

} // namespace vt::shell
