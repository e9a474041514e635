// A stand-in for the WebView2 runtime, for the Windows window tests only. Built as a DLL that serves as
// the loader beside the program (WebView2Loader.dll) and as the installed runtime's library
// (EmbeddedBrowserWebView.dll). It implements the few interfaces the window host calls and appends what
// it was asked, one line each, to the file named by VT_STANDIN_RECORD:
//   entry <export name> [kind <n>]     profile <folder>      navigate <address>
//   query <environment|environment10|other>  (the environment asked for an interface)
//   controller [inprivate <0|1>]   (made plainly, or with options)
//   parent clipchildren <0|1>      (whether the host window leaves its children unpainted)
//   contextmenus <0|1>   devtools <0|1>   visible <0|1>   focus   close
//   bounds <left> <top> <right> <bottom> frame <the host window's screen rectangle, the same way>
//   permissions handler            (the host added a PermissionRequested handler)
//   permission <kind> <origin> <allow|deny|default>   (a request put to that handler once the page is
//                                  navigated to: the origin "own" is the page's, and what it answered)
// VT_STANDIN_FAIL=<step>:<hex result> makes one step fail: "start" (the entry point returns it),
// "environment" or "controller" (the completion reports it), "settings" (changing a setting returns it),
// "environment10" (the environment is an older runtime's, without controller options).
// VT_STANDIN_DPICHANGE=<dpi> <left> <top> <right> <bottom> sends the host window WM_DPICHANGED with that
// suggested rectangle once the web view has its first bounds, as when the window moves to another monitor.
// The "web view" is a child window painted in one colour, so that a screenshot shows where it lies.
#include "shell/com_object_windows.hpp"
#include "shell/webview2_interfaces_windows.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

using namespace vt::webview2;

namespace {

std::string environmentText(const char* name) {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

void record(const std::string& line) {
    std::string path = environmentText("VT_STANDIN_RECORD");
    if (path.empty()) return;
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string utf8(LPCWSTR text) {
    if (!text) return "(null)";
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string text(const RECT& rect) {
    return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) +
           " " + std::to_string(rect.bottom);
}

// The result the test asks `step` to fail with, or S_OK.
HRESULT failureFor(const char* step) {
    std::string failure = environmentText("VT_STANDIN_FAIL");
    std::string prefix = std::string(step) + ":";
    if (failure.rfind(prefix, 0) != 0) return S_OK;
    return static_cast<HRESULT>(std::strtoul(failure.c_str() + prefix.size(), nullptr, 16));
}

template <typename Interface, const IID& interfaceId>
using Object = vt::webview2::ComObject<Interface, interfaceId>;

#define UNUSED_SLOT(name)                                                                                    \
    HRESULT STDMETHODCALLTYPE name() override {                                                              \
        return E_NOTIMPL;                                                                                    \
    }

class Settings final : public Object<ICoreWebView2Settings, IID_Settings> {
  public:
    UNUSED_SLOT(get_IsScriptEnabled)
    UNUSED_SLOT(put_IsScriptEnabled)
    UNUSED_SLOT(get_IsWebMessageEnabled)
    UNUSED_SLOT(put_IsWebMessageEnabled)
    UNUSED_SLOT(get_AreDefaultScriptDialogsEnabled)
    UNUSED_SLOT(put_AreDefaultScriptDialogsEnabled)
    UNUSED_SLOT(get_IsStatusBarEnabled)
    UNUSED_SLOT(put_IsStatusBarEnabled)
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) override {
        *enabled = devTools_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
        return change("devtools", devTools_, enabled);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) override {
        *enabled = contextMenus_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
        return change("contextmenus", contextMenus_, enabled);
    }

  private:
    HRESULT change(const char* name, BOOL& setting, BOOL value) {
        if (HRESULT failure = failureFor("settings"); failure != S_OK) return failure;
        setting = value;
        record(std::string(name) + (value ? " 1" : " 0"));
        return S_OK;
    }
    BOOL devTools_ = TRUE; // the runtime's defaults
    BOOL contextMenus_ = TRUE;
};

// One permission request as the runtime puts it to the host's handler.
class PermissionRequest final
    : public Object<ICoreWebView2PermissionRequestedEventArgs, IID_PermissionRequestedEventArgs> {
  public:
    PermissionRequest(PermissionRequestKind kind, std::wstring uri) : kind_(kind), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        std::size_t bytes = (uri_.size() + 1) * sizeof(wchar_t);
        *uri = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*uri) return E_OUTOFMEMORY;
        std::memcpy(*uri, uri_.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionRequestKind* kind) override {
        *kind = kind_;
        return S_OK;
    }
    UNUSED_SLOT(get_IsUserInitiated)
    UNUSED_SLOT(get_State)
    HRESULT STDMETHODCALLTYPE put_State(PermissionState state) override {
        state_ = state;
        return S_OK;
    }
    PermissionState state() const { return state_; }

  private:
    PermissionRequestKind kind_;
    std::wstring uri_;
    PermissionState state_ = permissionStateDefault;
};

// "scheme://host:port" of an address.
std::wstring originOf(const std::wstring& uri) {
    auto authority = uri.find(L"://");
    if (authority == std::wstring::npos) return uri;
    return uri.substr(0, uri.find_first_of(L"/?#", authority + 3));
}

// The requests put to the host's handler once the page is navigated to: notifications for the page's own
// origin, other kinds for it, and notifications for other origins.
struct AskedPermission {
    PermissionRequestKind kind;
    const char* kindName;
    const wchar_t* origin; // null: the page's own
};
constexpr AskedPermission askedPermissions[] = {
    {permissionNotifications, "notifications", nullptr},
    {permissionCamera, "camera", nullptr},
    {permissionMicrophone, "microphone", nullptr},
    {permissionGeolocation, "geolocation", nullptr},
    {permissionClipboardRead, "clipboardread", nullptr},
    {permissionNotifications, "notifications", L"https://example.com"},
    {permissionNotifications, "notifications", L"http://localhost:8787"},
};

const char* stateName(PermissionState state) {
    return state == permissionAllow ? "allow" : state == permissionDeny ? "deny" : "default";
}

class WebView final : public Object<ICoreWebView2, IID_WebView> {
  public:
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        settings_->AddRef();
        *settings = settings_;
        return S_OK;
    }
    UNUSED_SLOT(get_Source)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        record("navigate " + utf8(uri));
        if (permissions_) askPermissions(originOf(uri));
        return S_OK;
    }
    UNUSED_SLOT(NavigateToString)
    UNUSED_SLOT(add_NavigationStarting)
    UNUSED_SLOT(remove_NavigationStarting)
    UNUSED_SLOT(add_ContentLoading)
    UNUSED_SLOT(remove_ContentLoading)
    UNUSED_SLOT(add_SourceChanged)
    UNUSED_SLOT(remove_SourceChanged)
    UNUSED_SLOT(add_HistoryChanged)
    UNUSED_SLOT(remove_HistoryChanged)
    UNUSED_SLOT(add_NavigationCompleted)
    UNUSED_SLOT(remove_NavigationCompleted)
    UNUSED_SLOT(add_FrameNavigationStarting)
    UNUSED_SLOT(remove_FrameNavigationStarting)
    UNUSED_SLOT(add_FrameNavigationCompleted)
    UNUSED_SLOT(remove_FrameNavigationCompleted)
    UNUSED_SLOT(add_ScriptDialogOpening)
    UNUSED_SLOT(remove_ScriptDialogOpening)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        if (!handler || !token) return E_POINTER;
        if (permissions_) permissions_->Release();
        permissions_ = handler;
        permissions_->AddRef();
        token->value = 1;
        record("permissions handler");
        return S_OK;
    }
    ~WebView() override {
        settings_->Release();
        if (permissions_) permissions_->Release();
    }

  private:
    void askPermissions(const std::wstring& own) {
        for (const AskedPermission& asked : askedPermissions) {
            auto* request = new PermissionRequest(asked.kind, asked.origin ? asked.origin : own + L"/");
            HRESULT result = permissions_->Invoke(this, request);
            record(std::string("permission ") + asked.kindName + " " +
                   (asked.origin ? utf8(asked.origin) : "own") + " " +
                   (SUCCEEDED(result) ? stateName(request->state()) : "failed"));
            request->Release();
        }
    }

    Settings* settings_ = new Settings;
    ICoreWebView2PermissionRequestedEventHandler* permissions_ = nullptr;
};

// What VT_STANDIN_DPICHANGE asks for, posted once to the host window (the rectangle outlives the message).
void changeScaleOnce(HWND window) {
    static bool sent = false;
    static RECT suggested{};
    std::string change = environmentText("VT_STANDIN_DPICHANGE");
    if (sent || change.empty()) return;
    sent = true;
    unsigned dpi = 0;
    if (std::sscanf(change.c_str(), "%u %ld %ld %ld %ld", &dpi, &suggested.left, &suggested.top,
                    &suggested.right, &suggested.bottom) != 5)
        return;
    PostMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

class Controller final : public Object<ICoreWebView2Controller, IID_Controller> {
  public:
    explicit Controller(HWND parent) {
        record(std::string("parent clipchildren ") +
               ((GetWindowLongW(parent, GWL_STYLE) & WS_CLIPCHILDREN) ? "1" : "0"));
        view_ = CreateWindowExW(0, L"STATIC", L"web view", WS_CHILD | WS_VISIBLE | SS_BLACKRECT, 0, 0, 0, 0,
                                parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~Controller() override { webView_->Release(); }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = IsWindowVisible(view_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        ShowWindow(view_, visible ? SW_SHOW : SW_HIDE);
        record(std::string("visible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        bounds_ = bounds;
        MoveWindow(view_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                   TRUE);
        RECT frame{};
        GetWindowRect(GetParent(view_), &frame);
        record("bounds " + text(bounds) + " frame " + text(frame));
        changeScaleOnce(GetParent(view_));
        return S_OK;
    }
    UNUSED_SLOT(get_ZoomFactor)
    UNUSED_SLOT(put_ZoomFactor)
    UNUSED_SLOT(add_ZoomFactorChanged)
    UNUSED_SLOT(remove_ZoomFactorChanged)
    UNUSED_SLOT(SetBoundsAndZoomFactor)
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override {
        SetFocus(view_);
        record("focus");
        return S_OK;
    }
    UNUSED_SLOT(add_MoveFocusRequested)
    UNUSED_SLOT(remove_MoveFocusRequested)
    UNUSED_SLOT(add_GotFocus)
    UNUSED_SLOT(remove_GotFocus)
    UNUSED_SLOT(add_LostFocus)
    UNUSED_SLOT(remove_LostFocus)
    UNUSED_SLOT(add_AcceleratorKeyPressed)
    UNUSED_SLOT(remove_AcceleratorKeyPressed)
    UNUSED_SLOT(get_ParentWindow)
    UNUSED_SLOT(put_ParentWindow)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        record("close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) override {
        webView_->AddRef();
        *webView = webView_;
        return S_OK;
    }

  private:
    HWND view_ = nullptr;
    RECT bounds_{};
    WebView* webView_ = new WebView;
};

// Completions arrive later through the caller's message loop, as the runtime's do: a thread timer with a
// callback is dispatched by that loop.
template <typename Handler, typename Result> struct Pending {
    Handler* handler;
    HRESULT result;
    Result* value;
};
template <typename Handler, typename Result>
void completeLater(Handler* handler, HRESULT result, Result* value) {
    static Pending<Handler, Result> pending{};
    handler->AddRef();
    pending = {handler, result, value};
    SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        Pending<Handler, Result> now = pending;
        now.handler->Invoke(now.result, now.value);
        now.handler->Release();
        if (now.value) now.value->Release();
    });
}

class ControllerOptions final : public Object<ICoreWebView2ControllerOptions, IID_ControllerOptions> {
  public:
    UNUSED_SLOT(get_ProfileName)
    UNUSED_SLOT(put_ProfileName)
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* enabled) override {
        *enabled = inPrivate_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL enabled) override {
        inPrivate_ = enabled;
        return S_OK;
    }

  private:
    BOOL inPrivate_ = FALSE; // the runtime's default
};

class Environment final : public Object<ICoreWebView2Environment10, IID_Environment10> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        bool newest = IsEqualIID(iid, IID_Environment10);
        record(std::string("query ") + (newest                             ? "environment10"
                                        : IsEqualIID(iid, IID_Environment) ? "environment"
                                                                           : "other"));
        if (newest) {
            if (HRESULT failure = failureFor("environment10"); failure != S_OK) {
                *object = nullptr;
                return failure;
            }
        }
        if (IsEqualIID(iid, IID_Environment)) {
            AddRef();
            *object = static_cast<ICoreWebView2Environment*>(this);
            return S_OK;
        }
        return ComObject::QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record("controller");
        return startController(parent, handler);
    }
    UNUSED_SLOT(CreateWebResourceResponse)
    UNUSED_SLOT(get_BrowserVersionString)
    UNUSED_SLOT(add_NewBrowserVersionAvailable)
    UNUSED_SLOT(remove_NewBrowserVersionAvailable)
    UNUSED_SLOT(CreateWebResourceRequest)
    UNUSED_SLOT(CreateCoreWebView2CompositionController)
    UNUSED_SLOT(CreateCoreWebView2PointerInfo)
    UNUSED_SLOT(GetAutomationProviderForWindow)
    UNUSED_SLOT(add_BrowserProcessExited)
    UNUSED_SLOT(remove_BrowserProcessExited)
    UNUSED_SLOT(CreatePrintSettings)
    UNUSED_SLOT(get_UserDataFolder)
    UNUSED_SLOT(add_ProcessInfosChanged)
    UNUSED_SLOT(remove_ProcessInfosChanged)
    UNUSED_SLOT(GetProcessInfos)
    UNUSED_SLOT(CreateContextMenuItem)
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
        *options = new ControllerOptions;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, ICoreWebView2ControllerOptions* options,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        BOOL inPrivate = FALSE;
        if (options) options->get_IsInPrivateModeEnabled(&inPrivate);
        record(std::string("controller inprivate ") + (inPrivate ? "1" : "0"));
        return startController(parent, handler);
    }

  private:
    HRESULT startController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        HRESULT failure = failureFor("controller");
        completeLater(handler, failure, failure == S_OK ? new Controller(parent) : nullptr);
        return S_OK;
    }
};

HRESULT startEnvironment(LPCWSTR userDataFolder,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record("profile " + utf8(userDataFolder));
    if (HRESULT failure = failureFor("start"); failure != S_OK) return failure;
    HRESULT failure = failureFor("environment");
    completeLater(handler, failure, failure == S_OK ? new Environment : nullptr);
    return S_OK;
}

} // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record("entry CreateCoreWebView2EnvironmentWithOptions");
    return startEnvironment(userDataFolder, handler);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, RuntimeKind kind, LPCWSTR userDataFolder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record("entry CreateWebViewEnvironmentWithOptionsInternal kind " + std::to_string(kind));
    return startEnvironment(userDataFolder, handler);
}
