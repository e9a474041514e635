#pragma once
// The texts the Windows client gives for WinHTTP's failures.
#include <windows.h>

#include <string>

namespace vt::http {

// The system's text for a failed step, or ours where the system has none.
std::string errorText(DWORD code);
std::string lastErrorText();
// The error a refused certificate is named by, from the reasons the status callback gave.
DWORD certificateError(DWORD flags);

} // namespace vt::http
