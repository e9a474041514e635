// The texts the Windows client gives for WinHTTP's failures.
#include "http/winhttp_errors_windows.hpp"

#include "platform/win32_text_windows.hpp"

#include <winhttp.h>

namespace vt::http {

// The system's text for a failed step. Some systems (Wine among them) carry no message table for WinHTTP:
// then a short text of our own for the usual codes.
std::string errorText(DWORD code) {
    // The socket layer's time-out reaches us unchanged on some systems; it is the same event.
    if (code == WSAETIMEDOUT || code == ERROR_TIMEOUT) code = ERROR_WINHTTP_TIMEOUT;
    std::string text = platform::systemMessage(code, L"winhttp.dll");
    if (!text.empty()) return text;
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
        return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_SECURE_FAILURE:
        return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
        return "The certificate authority is invalid or incorrect";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
        return "The certificate is invalid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return "The certificate has been revoked";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server response could not be parsed";
    default:
        return "WinHTTP error " + std::to_string(code);
    }
}

std::string lastErrorText() {
    return errorText(GetLastError());
}

// Windows reports a refused certificate as a security failure whose reasons come through the status
// callback; the most telling reason names the error.
DWORD certificateError(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return ERROR_WINHTTP_SECURE_INVALID_CA;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return ERROR_WINHTTP_SECURE_CERT_REVOKED;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return ERROR_WINHTTP_SECURE_INVALID_CERT;
    return ERROR_WINHTTP_SECURE_FAILURE;
}

} // namespace vt::http
