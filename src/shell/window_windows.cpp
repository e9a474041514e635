// The window host on Windows: a Win32 top-level window holding a WebView2 controller. Everything runs on
// the main thread, whose message loop also delivers the runtime's completion callbacks.
#include "appdata/log.hpp"
#include "shell/com_object_windows.hpp"
#include "shell/desktop_windows.hpp"
#include "shell/permission_policy.hpp"
#include "shell/webview2_runtime_windows.hpp"
#include "shell/window.hpp"
#include "shell/window_layout.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/win32_text_windows.hpp"

#include <shellscalingapi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vt::shell {

namespace {

using namespace vt::webview2;

// The web view runs COM objects of the runtime on this thread, which must be a single-threaded apartment
// before anything else touches COM; set up while the program loads, before start-up begins.
[[maybe_unused]] const bool comReady = [] {
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result))
        std::fprintf(stderr, "Warning: CoInitializeEx call failed: E=%08lx\n",
                     static_cast<unsigned long>(result));
    return SUCCEEDED(result);
}();

std::string hex(HRESULT result) {
    return fmt::format("{:08x}", static_cast<unsigned long>(result));
}

// One completion callback of the runtime: calls `done` with the result.
template <typename Interface, typename Result, const IID& interfaceId>
class Completion final : public ComObject<Interface, interfaceId> {
  public:
    explicit Completion(std::function<void(HRESULT, Result*)> done) : done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Result* value) override {
        done_(result, value);
        return S_OK;
    }

  private:
    std::function<void(HRESULT, Result*)> done_;
};
using EnvironmentCompletion = Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                         ICoreWebView2Environment, IID_EnvironmentCompletedHandler>;
using ControllerCompletion = Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                        ICoreWebView2Controller, IID_ControllerCompletedHandler>;

// The web view's permission requests, each answered at once with what `allowed` says.
class PermissionRequests final
    : public ComObject<ICoreWebView2PermissionRequestedEventHandler, IID_PermissionRequestedHandler> {
  public:
    explicit PermissionRequests(std::function<bool(PermissionRequestKind, const std::string&)> allowed)
        : allowed_(std::move(allowed)) {}
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                     ICoreWebView2PermissionRequestedEventArgs* args) override {
        if (!args) return E_POINTER;
        LPWSTR uri = nullptr;
        std::string requester;
        if (SUCCEEDED(args->get_Uri(&uri)) && uri) requester = platform::narrow(uri);
        CoTaskMemFree(uri);
        PermissionRequestKind kind = permissionUnknown;
        if (FAILED(args->get_PermissionKind(&kind))) kind = permissionUnknown;
        return args->put_State(allowed_(kind, requester) ? permissionAllow : permissionDeny);
    }

  private:
    std::function<bool(PermissionRequestKind, const std::string&)> allowed_;
};

// A second launch finds the running window by its class, which carries the application id.
std::wstring windowClassName(const std::string& applicationId) {
    return applicationId.empty() ? L"Veltrino" : L"Veltrino " + platform::widen(applicationId);
}

// Sizes are given in units of a 96-dpi screen; the window is laid out in its monitor's own pixels.
int scaled(int logical, UINT dpi) {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The primary monitor's scale, where the window first appears.
UINT primaryMonitorDpi() {
    UINT dpiX = USER_DEFAULT_SCREEN_DPI, dpiY = USER_DEFAULT_SCREEN_DPI;
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (FAILED(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) return USER_DEFAULT_SCREEN_DPI;
    return dpiX;
}

class Win32WindowHost final : public WindowHost {
  public:
    explicit Win32WindowHost(const WindowOptions& options) : options_(options) {}
    ~Win32WindowHost() override { destroy(); }

    // The shown window; false when it could not be made.
    bool open() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        std::wstring className = windowClassName(options_.applicationId);
        HICON icon = options_.icon
                         ? static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(options_.icon),
                                                         IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED))
                         : nullptr;
        if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Win32WindowHost::windowProcedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = icon;
        windowClass.hIconSm = icon;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = className.c_str();
        RegisterClassExW(&windowClass); // already there when a window of this class was made before

        dpi_ = primaryMonitorDpi();
        int width = scaled(options_.width, dpi_), height = scaled(options_.height, dpi_);
        int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
        if (options_.centred) {
            x = centredOffset(GetSystemMetrics(SM_CXSCREEN), width);
            y = centredOffset(GetSystemMetrics(SM_CYSCREEN), height);
        }
        // The web view is a child window: the frame never paints over it.
        window_ = CreateWindowExW(0, className.c_str(), platform::widen(options_.title).c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y, width, height, nullptr,
                                  nullptr, instance, this);
        if (!window_) {
            appdata::logf("window host: the window cannot be made: {}",
                          platform::systemMessage(GetLastError()));
            return false;
        }
        // Placed by the system on another monitor than the primary one: that monitor's scale.
        if (UINT placed = GetDpiForWindow(window_); placed != 0 && placed != dpi_) {
            dpi_ = placed;
            SetWindowPos(window_, nullptr, 0, 0, scaled(options_.width, dpi_), scaled(options_.height, dpi_),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        desktop_ = std::make_shared<Win32Desktop>(window_);
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        SetForegroundWindow(window_);
        SetFocus(window_);
        return true;
    }

    // Attaches the runtime and waits, handling the window's messages, until the web view is there or the
    // window is closed. False (after the host's log line) when the runtime cannot be attached at all.
    bool attachWebView() {
        auto* environmentDone =
            new EnvironmentCompletion([this](HRESULT result, ICoreWebView2Environment* environment) {
                environmentCreated(result, environment);
            });
        EnvironmentStart start = startEnvironment(
            platform::widen(webProfileFolder(options_, platform::configDir())), environmentDone);
        environmentDone->Release();
        if (!start.error.empty()) {
            appdata::logf("Error calling Webview2Loader: {}", start.error);
            return false;
        }
        if (FAILED(start.result)) {
            appdata::logf("Result: {}", hex(start.result));
            return false;
        }
        MSG message;
        while (!webView_ && !closed_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return true;
    }

    // The bare window stays on screen behind the fatal message; it goes when the process ends.
    void abandon() {
        if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
    }

    void setSize(int width, int height) override {
        if (!window_ || closed_) return;
        SetWindowLongW(window_, GWL_STYLE,
                       GetWindowLongW(window_, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
        SIZE outer = outerSize(SIZE{width, height});
        SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }

    void navigate(const std::string& url) override {
        pageOrigin_ = originOf(url);
        if (webView_) webView_->Navigate(platform::widen(url).c_str());
    }

    bool engineFailed() const override { return engineFailed_; }
    std::shared_ptr<bridge::Desktop> desktop() override { return desktop_; }

    void run() override {
        MSG message;
        while (!closed_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    void destroy() override {
        if (controller_) {
            controller_->Close();
            controller_->Release();
            controller_ = nullptr;
        }
        if (webView_) {
            webView_->Release();
            webView_ = nullptr;
        }
        if (window_ && !closed_) DestroyWindow(window_);
        window_ = nullptr;
    }

  private:
    // The window's size for a client area of `client` (in 96-dpi units) at the window's current scale.
    SIZE outerSize(SIZE client) const {
        RECT frame{0, 0, scaled(client.cx, dpi_), scaled(client.cy, dpi_)};
        AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE)), dpi_);
        return SIZE{frame.right - frame.left, frame.bottom - frame.top};
    }

    void environmentCreated(HRESULT result, ICoreWebView2Environment* created) {
        if (FAILED(result) || !created)
            return failSetup("Creating environment failed with " + hex(FAILED(result) ? result : E_POINTER));
        if (closed_) return;
        // What the runtime hands over is asked for the interface before it is used as one.
        ICoreWebView2Environment* environment = nullptr;
        HRESULT asked = created->QueryInterface(IID_Environment, reinterpret_cast<void**>(&environment));
        if (FAILED(asked) || !environment)
            return failSetup("Creating environment failed with " + hex(FAILED(asked) ? asked : E_POINTER));
        auto* controllerDone =
            new ControllerCompletion([this](HRESULT result, ICoreWebView2Controller* controller) {
                controllerCreated(result, controller);
            });
        HRESULT started = createPrivateController(environment, controllerDone);
        controllerDone->Release();
        environment->Release();
        if (FAILED(started)) failSetup("Creating controller failed with " + hex(started));
    }

    // The page's address carries the session token, and a profile on disk would keep it in its history
    // and cache: the web view runs InPrivate, whose browsing data stays in memory. A runtime too old for
    // the options gets the plain controller, with a line in the log.
    HRESULT createPrivateController(ICoreWebView2Environment* environment,
                                    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
        ICoreWebView2Environment10* withOptions = nullptr;
        if (FAILED(environment->QueryInterface(IID_Environment10, reinterpret_cast<void**>(&withOptions))) ||
            !withOptions) {
            appdata::logLine(
                "webview runtime has no InPrivate mode; its profile may keep the page's history");
            return environment->CreateCoreWebView2Controller(window_, done);
        }
        ICoreWebView2ControllerOptions* options = nullptr;
        HRESULT result = withOptions->CreateCoreWebView2ControllerOptions(&options);
        if (SUCCEEDED(result) && !options) result = E_POINTER;
        if (SUCCEEDED(result)) result = options->put_IsInPrivateModeEnabled(TRUE);
        if (SUCCEEDED(result))
            result = withOptions->CreateCoreWebView2ControllerWithOptions(window_, options, done);
        if (options) options->Release();
        withOptions->Release();
        return result;
    }

    void controllerCreated(HRESULT result, ICoreWebView2Controller* controller) {
        // A window closed while the runtime was starting takes its controller with it.
        if (closed_) return;
        if (FAILED(result) || !controller)
            return failSetup("Creating controller failed with " + hex(FAILED(result) ? result : E_POINTER));
        controller_ = controller;
        controller_->AddRef();
        ICoreWebView2* webView = nullptr;
        HRESULT got = controller_->get_CoreWebView2(&webView);
        if (FAILED(got) || !webView)
            return failSetup("Creating controller failed with " + hex(FAILED(got) ? got : E_POINTER));
        if (!applySettings(webView)) {
            webView->Release();
            return;
        }
        answerPermissionRequests(webView);
        fitWebView();
        showWebView();
        webView_ = webView;
        if (options_.autoFocus && GetForegroundWindow() == window_)
            controller_->MoveFocus(moveFocusProgrammatic);
    }

    // With debug off the page gets neither the browser's context menu nor its developer tools.
    bool applySettings(ICoreWebView2* webView) {
        ICoreWebView2Settings* settings = nullptr;
        HRESULT result = webView->get_Settings(&settings);
        if (SUCCEEDED(result) && !settings) result = E_POINTER;
        if (SUCCEEDED(result))
            result = settings->put_AreDefaultContextMenusEnabled(options_.debug ? TRUE : FALSE);
        if (SUCCEEDED(result)) result = settings->put_AreDevToolsEnabled(options_.debug ? TRUE : FALSE);
        if (settings) settings->Release();
        if (FAILED(result)) failSetup("Changing the web view's settings failed with " + hex(result));
        return SUCCEEDED(result);
    }

    // The runtime failing half-way leaves nothing to show: after its line in the log the window goes,
    // and the program ends with status 1.
    void failSetup(const std::string& line) {
        appdata::logLine(line);
        engineFailed_ = true;
        if (window_ && !closed_) DestroyWindow(window_);
    }

    // Decided here, never left to the runtime's own prompt: the program's own page may show desktop
    // notifications; nothing else is granted. Without the handler the runtime would ask the user itself.
    void answerPermissionRequests(ICoreWebView2* webView) {
        auto* requests = new PermissionRequests([this](PermissionRequestKind kind, const std::string& uri) {
            auto asked =
                kind == permissionNotifications ? PermissionKind::notifications : PermissionKind::other;
            return permissionGranted(asked, uri, pageOrigin_);
        });
        EventRegistrationToken token{};
        HRESULT result = webView->add_PermissionRequested(requests, &token);
        requests->Release();
        if (FAILED(result))
            appdata::logLine("window host: the web view's permission requests are left to the runtime (" +
                             hex(result) + ")");
    }

    // A minimised window's page is hidden, so the runtime stops drawing it.
    void showWebView() {
        if (!controller_) return;
        bool visible = !IsIconic(window_);
        if (webViewVisible_ == visible) return;
        webViewVisible_ = visible;
        controller_->put_IsVisible(visible ? TRUE : FALSE);
    }

    void fitWebView() {
        if (!controller_) return;
        RECT client;
        GetClientRect(window_, &client);
        controller_->put_Bounds(client);
    }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_SIZE:
            showWebView();
            // A minimised window's empty client area is no size for the page to lay itself out in.
            if (wParam != SIZE_MINIMIZED) fitWebView();
            return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: the system's suggested rectangle keeps the window's
            // size in 96-dpi units; the WM_SIZE that follows fits the web view to the new client area.
            dpi_ = LOWORD(wParam);
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_MOVE:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && options_.autoFocus && controller_)
                controller_->MoveFocus(moveFocusProgrammatic);
            return 0;
        case Win32Desktop::taskMessage:
            Win32Desktop::runTask(lParam);
            return 0;
        case WM_DESTROY:
            if (desktop_) desktop_->windowGone();
            closed_ = true;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window_, message, wParam, lParam);
        }
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* host =
                static_cast<Win32WindowHost*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            host->window_ = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
        }
        auto* host = reinterpret_cast<Win32WindowHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        return host ? host->handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
    }

    WindowOptions options_;
    HWND window_ = nullptr;
    bool closed_ = false;
    bool engineFailed_ = false;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    ICoreWebView2Controller* controller_ = nullptr;
    std::optional<bool> webViewVisible_; // what the runtime was last told
    ICoreWebView2* webView_ = nullptr;
    std::string pageOrigin_;                // of the address navigated to: the only origin granted anything
    std::shared_ptr<Win32Desktop> desktop_; // the page's folder chooser and file manager, on this thread
};

} // namespace

std::unique_ptr<WindowHost> WindowHost::create(const WindowOptions& options) {
    auto host = std::make_unique<Win32WindowHost>(options);
    if (!host->open()) return nullptr;
    if (!host->attachWebView()) {
        host->abandon();
        return nullptr;
    }
    return host;
}

// The runtime's loader is found and loaded by create itself, in a few milliseconds.
void prepareWindowHost() {}

void prepareRenderingEnvironment() {} // WebView2 picks its own path

platform::Result<void> presentRunningWindow(const std::string& applicationId) {
    HWND window = FindWindowW(windowClassName(applicationId).c_str(), nullptr);
    if (!window) return platform::Failure{"no running Veltrino window was found"};
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return {};
}

} // namespace vt::shell
