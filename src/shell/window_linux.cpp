// The window host on Linux: a GTK 3 top-level window holding one WebKitGTK web view. Everything runs on
// the main thread inside GTK's own loop; nothing here is touched from another thread.
#include "appdata/log.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shell/brand_icon_linux.hpp"
#include "shell/desktop_linux.hpp"
#include "shell/graphics_offer_linux.hpp"
#include "shell/gtk_module_linux.hpp"
#include "shell/permission_policy.hpp"
#include "shell/window.hpp"
#include "shell/window_activation_linux.hpp"
#include "shell/window_layout.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vt::shell {

namespace {

class GtkWindowHost final : public WindowHost {
  public:
    explicit GtkWindowHost(const WindowOptions& options) : options_(options) {}
    ~GtkWindowHost() override {
        stopAnswering();
        destroy();
        if (context_) g_object_unref(context_);
    }
    GtkWindowHost(const GtkWindowHost&) = delete;
    GtkWindowHost& operator=(const GtkWindowHost&) = delete;

    bool build();
    bool engineFailed() const override { return engineFailed_; }
    // A second launch on the same data folder brings this window to the front.
    void answerActivations();
    void setSize(int width, int height) override;
    void navigate(const std::string& url) override;
    void run() override;
    void destroy() override;
    std::shared_ptr<bridge::Desktop> desktop() override { return desktop_; }

  private:
    void centre();
    void stopAnswering();
    std::string redacted(std::string text) const;

    static void onDestroy(GtkWidget*, gpointer self);
    static void onActive(GObject*, GParamSpec*, gpointer self);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    void failSetup();
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
    static gboolean onShowNotification(WebKitWebView*, WebKitNotification* notification, gpointer self);
    static void onNotificationClicked(WebKitNotification*, gpointer self);

    WindowOptions options_;
    WebKitWebContext* context_ = nullptr;
    GtkWidget* window_ = nullptr; // null once the window is gone
    WebKitWebView* view_ = nullptr;
    GApplication* app_ = nullptr;         // registered under options_.applicationId while the window lives
    std::shared_ptr<GtkDesktop> desktop_; // the page's folder chooser and file manager, on this thread
    std::string query_;         // of the address navigated to: holds the session token, never logged
    std::string pageOrigin_;    // of the address navigated to: the only origin granted anything
    bool pageLoaded_ = false;   // the first load finished: the engine is set up
    bool engineFailed_ = false; // it failed before that; the window has gone
};

bool GtkWindowHost::build() {
    std::string profile = webProfileFolder(options_, platform::configDir());
    std::string cache = platform::joinPath(profile, "cache");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", profile.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!context_) {
        appdata::logLine("window host: the web engine could not make its context");
        return false;
    }
    // The page's address carries the session token, and the engine's disk cache would keep it on disk
    // as the key of its records. Everything the page loads comes from this machine: nothing is cached.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options_.debug);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.debug);
    if (chooseRenderingMode(probeGraphicsOffer()) == RenderingMode::nonComposited)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr));
    g_object_unref(settings);
    if (!view) {
        appdata::logLine("window host: the web engine could not make its view");
        return false;
    }
    view_ = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), this);
    g_signal_connect(view, "show-notification", G_CALLBACK(onShowNotification), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    if (options_.icon != 0) {
        GList* icons = brandIconList();
        gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
        g_list_free_full(icons, g_object_unref);
    }
    if (options_.centred) centre();
    gtk_container_add(GTK_CONTAINER(window_), view); // the only child fills the client area
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
    if (options_.autoFocus) g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);

    desktop_ = std::make_shared<GtkDesktop>(GTK_WINDOW(window_));

    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(view);
    gtk_window_present(GTK_WINDOW(window_));
    return true;
}

// Places the window's outer top-left corner where a window of the outer size is centred on the primary
// screen; the window manager keeps that corner when it adds its frame.
void GtkWindowHost::centre() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(GTK_WINDOW(window_), screen.x + centredOffset(screen.width, options_.width),
                    screen.y + centredOffset(screen.height, options_.height));
}

void GtkWindowHost::answerActivations() {
    if (window_ && !options_.applicationId.empty())
        app_ = shell::answerActivations(options_.applicationId, GTK_WINDOW(window_));
}

// Gives the name up before the window goes, so an activation never finds a destroyed window.
void GtkWindowHost::stopAnswering() {
    if (app_) g_object_unref(app_);
    app_ = nullptr;
}

void GtkWindowHost::setSize(int width, int height) {
    if (!window_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_resizable(window, TRUE);
    // GTK sizes the client area; the frame comes on top and the window is not moved or raised.
    gtk_window_resize(window, width, height);
}

void GtkWindowHost::navigate(const std::string& url) {
    if (!view_) return;
    auto mark = url.find('?');
    query_ = mark == std::string::npos ? "" : url.substr(mark + 1);
    pageOrigin_ = originOf(url);
    webkit_web_view_load_uri(view_, url.c_str());
}

// Nothing is left to show: the window goes and the loop ends, and the program with status 1.
void GtkWindowHost::failSetup() {
    engineFailed_ = true;
    if (window_) gtk_widget_destroy(window_);
}

void GtkWindowHost::run() {
    if (window_) gtk_main();
}

void GtkWindowHost::destroy() {
    if (window_) gtk_widget_destroy(window_);
    while (gtk_events_pending())
        gtk_main_iteration();
}

// Engine messages may quote the address; the token in its query never reaches the log.
std::string GtkWindowHost::redacted(std::string text) const {
    if (query_.empty()) return text;
    for (auto at = text.find(query_); at != std::string::npos; at = text.find(query_, at))
        text.replace(at, query_.size(), "(hidden)");
    return text;
}

void GtkWindowHost::onDestroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    host->stopAnswering();
    if (host->desktop_) host->desktop_->windowGone();
    host->window_ = nullptr;
    host->view_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkWindowHost::onActive(GObject* window, GParamSpec*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (host->view_ && gtk_window_is_active(GTK_WINDOW(window)))
        gtk_widget_grab_focus(GTK_WIDGET(host->view_));
}

gboolean GtkWindowHost::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                      gpointer self) {
    return static_cast<GtkWindowHost*>(self)->options_.debug ? FALSE : TRUE; // TRUE: no menu
}

void GtkWindowHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWindowHost*>(self)->pageLoaded_ = true;
}

gboolean GtkWindowHost::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (host->pageLoaded_ || !host->window_) return FALSE;
    // A load replaced by another, or handed to a download, is not a failure of the engine.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    appdata::logf("Loading the page failed with {} (code {})", host->redacted(error->message), error->code);
    host->failSetup();
    return TRUE;
}

void GtkWindowHost::onProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (!host->window_) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                           : "was ended";
    if (!host->pageLoaded_) {
        appdata::logf("Starting the web engine failed: its web process {}", why);
        host->failSetup();
        return;
    }
    // Once set up, a lost page is drawn again rather than left blank.
    appdata::logf("window host: the web process {}; reloading the page", why);
    webkit_web_view_reload(view);
}

// Decided here, never left to the engine's default: the program's own page may show desktop notifications
// (the engine hands them to the desktop's notification service); nothing else is granted.
gboolean GtkWindowHost::onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                            gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    auto kind = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ? PermissionKind::notifications
                                                                   : PermissionKind::other;
    const char* uri = webkit_web_view_get_uri(view);
    if (permissionGranted(kind, uri ? uri : "", host->pageOrigin_))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// The engine shows the notification; a click on it brings the window forward, which the page's own
// window.focus() cannot do for a top-level window.
gboolean GtkWindowHost::onShowNotification(WebKitWebView*, WebKitNotification* notification, gpointer self) {
    g_signal_connect(notification, "clicked", G_CALLBACK(onNotificationClicked), self);
    return FALSE;
}

void GtkWindowHost::onNotificationClicked(WebKitNotification*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (host->window_) gtk_window_present(GTK_WINDOW(host->window_));
}

} // namespace

std::unique_ptr<WindowHost> createGtkWindowHost(const WindowOptions& options) {
    g_set_prgname(platform::programFileName().c_str());
    g_set_application_name(options.title.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        appdata::logLine("window host: GTK could not open a display");
        return nullptr;
    }
    auto host = std::make_unique<GtkWindowHost>(options);
    if (!host->build()) return nullptr;
    host->answerActivations();
    return host;
}

} // namespace vt::shell
