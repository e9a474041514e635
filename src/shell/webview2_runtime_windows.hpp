#pragma once
// Finding the WebView2 runtime and starting the creation of its environment: the loader library beside
// the program first, else the runtime installed for the machine or the user, found through the registry.
#include "shell/webview2_interfaces_windows.hpp"

#include <string>

namespace vt::webview2 {

// What starting the environment came to. `error` is set when no runtime could be reached (loader or
// runtime missing, or an entry point absent); otherwise `result` is what the entry point returned, and
// the handler is called later (on this thread's message loop) only when it succeeded.
struct EnvironmentStart {
    std::string error;
    HRESULT result = E_FAIL;
};

// Starts creating an environment whose profile lives in `userDataFolder`.
EnvironmentStart startEnvironment(const std::wstring& userDataFolder,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

} // namespace vt::webview2
