// The window's desktop on Linux. The folder chooser is GtkFileChooserNative in folder mode, which goes
// through the desktop portal where there is one (in a sandbox too) and is GTK's own dialog elsewhere;
// showing a file is the file-manager interface's ShowItems on the session bus, and opening its folder
// when no file manager answers there.
#include "shell/desktop_linux.hpp"

#include "appdata/log.hpp"
#include "platform/process.hpp"

#include <gio/gio.h>
#include <memory>
#include <string>
#include <utility>

namespace vt::shell {

GtkDesktop::GtkDesktop(GtkWindow* window) : window_(window) {}

void GtkDesktop::windowGone() {
    window_ = nullptr;
    if (chooser_) {
        // Its answer, if any comes, no longer reaches anyone: close() answers the ask.
        g_signal_handlers_disconnect_by_data(chooser_, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
        g_object_unref(chooser_);
        chooser_ = nullptr;
    }
    close();
}

// GTK's own dispatch: an idle source on the main context, which GTK's loop runs on its thread.
bool GtkDesktop::post(std::function<void()> task) {
    auto* held = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

void GtkDesktop::showChooser(const std::string& startFolder, std::function<void(bridge::FolderChoice)> done) {
    if (!window_) {
        done(failure("the window has closed"));
        return;
    }
    chooser_ = gtk_file_chooser_native_new("Choose the save folder", window_,
                                           GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(chooser_);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (!startFolder.empty()) gtk_file_chooser_set_current_folder(chooser, startFolder.c_str());
    done_ = std::move(done);
    g_signal_connect(chooser_, "response", G_CALLBACK(onResponse), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

void GtkDesktop::showFile(const std::string& file, const std::string& folder) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    GDBusConnection* bus = uri ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (!bus) {
        appdata::logLine("show in folder: no session bus; opening the folder");
        g_free(uri);
        (void)platform::openFolder(folder);
        return;
    }
    const gchar* uris[] = {uri, nullptr};
    // A file manager the bus starts on demand may take a while: the bus's own time-out applies.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onShown, new std::string(folder));
    g_free(uri);
    g_object_unref(bus);
}

void GtkDesktop::onResponse(GtkNativeDialog* dialog, gint response, gpointer self) {
    auto* desktop = static_cast<GtkDesktop*>(self);
    bridge::FolderChoice choice{bridge::FolderChoice::Outcome::cancelled, "", ""};
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* picked = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        gchar* path = picked ? g_file_get_path(picked) : nullptr;
        if (path)
            choice = {bridge::FolderChoice::Outcome::chosen, path, ""};
        else
            choice = failure("the chosen folder is not on this computer");
        g_free(path);
        if (picked) g_object_unref(picked);
    }
    auto done = std::move(desktop->done_);
    desktop->chooser_ = nullptr;
    g_object_unref(dialog);
    if (done) done(std::move(choice));
}

void GtkDesktop::onShown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    // Only the error's registered name is logged: its message may quote the file's name.
    gchar* name = g_dbus_error_get_remote_error(error);
    appdata::logf("show in folder: no file manager answered on the session bus ({}); opening the folder",
                  name ? name : "no reply");
    g_free(name);
    g_error_free(error);
    (void)platform::openFolder(*folder);
}

} // namespace vt::shell
