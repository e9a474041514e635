#pragma once
// The WebView2 runtime's COM interfaces, as far as the window host uses them, declared by hand from the
// published binary interface of WebView2 SDK release 1.0.1210.39 (the base interfaces have not changed
// since the first stable release; the controller options came with that release). Interface identifiers
// and method order are facts of that binary interface; a slot the host never calls keeps its place with a
// placeholder signature, and nothing after the last method the host calls is declared. Shared by the window
// host and the test stand-in runtime.
#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

namespace vt::webview2 {

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2ControllerOptions;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;

// A slot that the host never calls: present so that the later slots keep their place.
#define VT_WEBVIEW2_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

enum MoveFocusReason : int { moveFocusProgrammatic = 0, moveFocusNext = 1, moveFocusPrevious = 2 };

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
constexpr IID IID_EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;
};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
constexpr IID IID_ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;
};

// Only passed along, always null: the runtime's defaults.
struct ICoreWebView2EnvironmentOptions;

// {b96d755e-0319-4e92-a296-23436f46a1fc}
constexpr IID IID_Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    VT_WEBVIEW2_UNUSED_SLOT(CreateWebResourceResponse);
    VT_WEBVIEW2_UNUSED_SLOT(get_BrowserVersionString);
    VT_WEBVIEW2_UNUSED_SLOT(add_NewBrowserVersionAvailable);
    VT_WEBVIEW2_UNUSED_SLOT(remove_NewBrowserVersionAvailable);
};

// The environment of a runtime that can make controllers with options (an InPrivate profile among them).
// Its own methods follow those that ICoreWebView2Environment2 to 9 added (each numbered where it begins).
// {ee0eb9df-6f12-46ce-b53f-3f47b9c928e0}
constexpr IID IID_Environment10 = {
    0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};
struct ICoreWebView2Environment10 : ICoreWebView2Environment {
    VT_WEBVIEW2_UNUSED_SLOT(CreateWebResourceRequest);                // ICoreWebView2Environment2
    VT_WEBVIEW2_UNUSED_SLOT(CreateCoreWebView2CompositionController); // 3
    VT_WEBVIEW2_UNUSED_SLOT(CreateCoreWebView2PointerInfo);
    VT_WEBVIEW2_UNUSED_SLOT(GetAutomationProviderForWindow); // 4
    VT_WEBVIEW2_UNUSED_SLOT(add_BrowserProcessExited);       // 5
    VT_WEBVIEW2_UNUSED_SLOT(remove_BrowserProcessExited);
    VT_WEBVIEW2_UNUSED_SLOT(CreatePrintSettings);     // 6
    VT_WEBVIEW2_UNUSED_SLOT(get_UserDataFolder);      // 7
    VT_WEBVIEW2_UNUSED_SLOT(add_ProcessInfosChanged); // 8
    VT_WEBVIEW2_UNUSED_SLOT(remove_ProcessInfosChanged);
    VT_WEBVIEW2_UNUSED_SLOT(GetProcessInfos);
    VT_WEBVIEW2_UNUSED_SLOT(CreateContextMenuItem); // 9
    // ICoreWebView2Environment10
    virtual HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parentWindow, ICoreWebView2ControllerOptions* options,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

// {12aae616-8ccb-44ec-bcb3-eb1831881635}
constexpr IID IID_ControllerOptions = {
    0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35}};
struct ICoreWebView2ControllerOptions : IUnknown {
    VT_WEBVIEW2_UNUSED_SLOT(get_ProfileName);
    VT_WEBVIEW2_UNUSED_SLOT(put_ProfileName);
    virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL enabled) = 0;
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
constexpr IID IID_Controller = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    VT_WEBVIEW2_UNUSED_SLOT(get_ZoomFactor);
    VT_WEBVIEW2_UNUSED_SLOT(put_ZoomFactor);
    VT_WEBVIEW2_UNUSED_SLOT(add_ZoomFactorChanged);
    VT_WEBVIEW2_UNUSED_SLOT(remove_ZoomFactorChanged);
    VT_WEBVIEW2_UNUSED_SLOT(SetBoundsAndZoomFactor);
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    VT_WEBVIEW2_UNUSED_SLOT(add_MoveFocusRequested);
    VT_WEBVIEW2_UNUSED_SLOT(remove_MoveFocusRequested);
    VT_WEBVIEW2_UNUSED_SLOT(add_GotFocus);
    VT_WEBVIEW2_UNUSED_SLOT(remove_GotFocus);
    VT_WEBVIEW2_UNUSED_SLOT(add_LostFocus);
    VT_WEBVIEW2_UNUSED_SLOT(remove_LostFocus);
    VT_WEBVIEW2_UNUSED_SLOT(add_AcceleratorKeyPressed);
    VT_WEBVIEW2_UNUSED_SLOT(remove_AcceleratorKeyPressed);
    VT_WEBVIEW2_UNUSED_SLOT(get_ParentWindow);
    VT_WEBVIEW2_UNUSED_SLOT(put_ParentWindow);
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;
};

// What a handler gets back from adding itself to an event, to take itself off again.
struct EventRegistrationToken {
    __int64 value;
};

// The kinds of permission a page may ask for (COREWEBVIEW2_PERMISSION_KIND), as far as they are told apart.
enum PermissionRequestKind : int {
    permissionUnknown = 0,
    permissionMicrophone = 1,
    permissionCamera = 2,
    permissionGeolocation = 3,
    permissionNotifications = 4,
    permissionOtherSensors = 5,
    permissionClipboardRead = 6,
};

// The answer to a permission request (COREWEBVIEW2_PERMISSION_STATE); "default" leaves it to the runtime.
enum PermissionState : int { permissionStateDefault = 0, permissionAllow = 1, permissionDeny = 2 };

// {973ae2ef-ff18-4894-8fb2-3c758f046810}
constexpr IID IID_PermissionRequestedEventArgs = {
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    // The origin of the content asking; the caller frees the text with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionRequestKind* kind) = 0;
    VT_WEBVIEW2_UNUSED_SLOT(get_IsUserInitiated);
    VT_WEBVIEW2_UNUSED_SLOT(get_State);
    virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
};

// {15e1c6a3-c72a-4df3-91d7-d097fbec6bfd}
constexpr IID IID_PermissionRequestedHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
constexpr IID IID_WebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    VT_WEBVIEW2_UNUSED_SLOT(get_Source);
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    VT_WEBVIEW2_UNUSED_SLOT(NavigateToString);
    VT_WEBVIEW2_UNUSED_SLOT(add_NavigationStarting);
    VT_WEBVIEW2_UNUSED_SLOT(remove_NavigationStarting);
    VT_WEBVIEW2_UNUSED_SLOT(add_ContentLoading);
    VT_WEBVIEW2_UNUSED_SLOT(remove_ContentLoading);
    VT_WEBVIEW2_UNUSED_SLOT(add_SourceChanged);
    VT_WEBVIEW2_UNUSED_SLOT(remove_SourceChanged);
    VT_WEBVIEW2_UNUSED_SLOT(add_HistoryChanged);
    VT_WEBVIEW2_UNUSED_SLOT(remove_HistoryChanged);
    VT_WEBVIEW2_UNUSED_SLOT(add_NavigationCompleted);
    VT_WEBVIEW2_UNUSED_SLOT(remove_NavigationCompleted);
    VT_WEBVIEW2_UNUSED_SLOT(add_FrameNavigationStarting);
    VT_WEBVIEW2_UNUSED_SLOT(remove_FrameNavigationStarting);
    VT_WEBVIEW2_UNUSED_SLOT(add_FrameNavigationCompleted);
    VT_WEBVIEW2_UNUSED_SLOT(remove_FrameNavigationCompleted);
    VT_WEBVIEW2_UNUSED_SLOT(add_ScriptDialogOpening);
    VT_WEBVIEW2_UNUSED_SLOT(remove_ScriptDialogOpening);
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
constexpr IID IID_Settings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
struct ICoreWebView2Settings : IUnknown {
    VT_WEBVIEW2_UNUSED_SLOT(get_IsScriptEnabled);
    VT_WEBVIEW2_UNUSED_SLOT(put_IsScriptEnabled);
    VT_WEBVIEW2_UNUSED_SLOT(get_IsWebMessageEnabled);
    VT_WEBVIEW2_UNUSED_SLOT(put_IsWebMessageEnabled);
    VT_WEBVIEW2_UNUSED_SLOT(get_AreDefaultScriptDialogsEnabled);
    VT_WEBVIEW2_UNUSED_SLOT(put_AreDefaultScriptDialogsEnabled);
    VT_WEBVIEW2_UNUSED_SLOT(get_IsStatusBarEnabled);
    VT_WEBVIEW2_UNUSED_SLOT(put_IsStatusBarEnabled);
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
};

#undef VT_WEBVIEW2_UNUSED_SLOT

// The loader library's documented export (WebView2Loader.dll): a null folder means the installed
// runtime, a null data folder the default profile place, null options the defaults.
using CreateEnvironmentWithOptionsFn = HRESULT(STDMETHODCALLTYPE*)(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
constexpr const char* createEnvironmentExport = "CreateCoreWebView2EnvironmentWithOptions";

// The runtime's own entry point in EmbeddedBrowserWebView.dll, undocumented but stable in practice: what
// the loader calls once it has found the runtime. The second argument names how the runtime was found.
enum RuntimeKind : int { runtimeInstalled = 0, runtimeFixedVersion = 1 };
using CreateEnvironmentInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, RuntimeKind kind, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
constexpr const char* createEnvironmentInternalExport = "CreateWebViewEnvironmentWithOptionsInternal";

} // namespace vt::webview2
