#include "shell/window_activation_linux.hpp"

#include "appdata/log.hpp"
#include "shell/gtk_module_linux.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace vt::shell {

namespace {
// A double-click starts the second copy while the first is still setting its window up: the name appears
// only once that window exists.
constexpr auto ownerWait = std::chrono::seconds(5);
constexpr auto retryStep = std::chrono::milliseconds(100);
constexpr int callTimeoutMs = 5000;

void present(GApplication*, gpointer window) {
    gtk_window_present(GTK_WINDOW(window));
}

// Where GApplication exports its interfaces: the id with its dots turned into slashes.
std::string objectPathFor(const std::string& applicationId) {
    std::string path = "/" + applicationId;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

// The launcher's startup-notification id (X11) or activation token (Wayland), handed on so the desktop
// lets the running window take the focus and ends the launch feedback.
GVariant* activationArguments() {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    const std::pair<const char*, const char*> handed[] = {{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                                          {"XDG_ACTIVATION_TOKEN", "activation-token"}};
    for (const auto& [variable, key] : handed) {
        const char* value = std::getenv(variable);
        if (value && *value) g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value));
    }
    return g_variant_new("(a{sv})", &data);
}

bool ownerAbsent(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
}
} // namespace

GApplication* answerActivations(const std::string& applicationId, GtkWindow* window) {
    if (!g_application_id_is_valid(applicationId.c_str())) return nullptr;
    // GtkApplication rather than GApplication: it hands the launcher's startup id to the display before
    // the activation, so presenting the window is not taken for focus stealing.
    GApplication* app =
        G_APPLICATION(gtk_application_new(applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        appdata::logf("window host: a second launch cannot reach this window: {}", error->message);
        g_error_free(error);
        g_object_unref(app);
        return nullptr;
    }
    if (g_application_get_is_remote(app)) {
        g_object_unref(app);
        return nullptr;
    }
    g_signal_connect(app, "activate", G_CALLBACK(present), window);
    return app;
}

platform::Result<void> activateRunningWindow(const std::string& applicationId) {
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!bus) {
        std::string error = std::string("no session bus: ") + failure->message;
        g_error_free(failure);
        return platform::Failure{error};
    }
    const std::string path = objectPathFor(applicationId);
    const auto deadline = std::chrono::steady_clock::now() + ownerWait;
    platform::Result<void> outcome;
    for (;;) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, applicationId.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
            activationArguments(), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr,
            &failure);
        if (reply) {
            g_variant_unref(reply);
            break;
        }
        if (!ownerAbsent(failure) || std::chrono::steady_clock::now() >= deadline) {
            outcome = platform::Failure{ownerAbsent(failure) ? "no window answers on the session bus"
                                        : failure->message && *failure->message
                                            ? failure->message
                                            : "the session bus refused the call"};
            g_error_free(failure);
            break;
        }
        g_clear_error(&failure);
        std::this_thread::sleep_for(retryStep);
    }
    g_object_unref(bus);
    return outcome;
}

} // namespace vt::shell
