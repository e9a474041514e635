// The client on Windows: WinHTTP in synchronous mode, one session for the program's life (its connection
// pool serves every request and thread). WinHTTP's own defaults are turned off where they would add to
// what the caller asked for: no agent text, no cookies, no automatic logon, no proxy of its own.
#include "http/client_common.hpp"
#include "http/text.hpp"
#include "http/url.hpp"
#include "platform/win32_text_windows.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vt::http {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
    void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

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
    case ERROR_WINHTTP_REDIRECT_FAILED:
        return "The redirection failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
        return "A security error occurred";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server response could not be parsed";
    default:
        return "WinHTTP error " + std::to_string(code);
    }
}

std::string lastErrorText() {
    return errorText(GetLastError());
}

// The fields of the final reply, from WinHTTP's raw header block (status line first).
Headers replyHeaders(HINTERNET request) {
    Headers headers;
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return headers;
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return headers;
    raw.resize(size / sizeof(wchar_t));
    const std::string block = platform::narrow(raw);
    std::size_t pos = block.find("\r\n"); // past the status line
    while (pos != std::string::npos && pos + 2 < block.size()) {
        const std::size_t start = pos + 2;
        pos = block.find("\r\n", start);
        const std::string line =
            block.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos || colon == 0) continue;
        headers.add(trimChars(std::string_view(line).substr(0, colon), " \t"),
                    trimChars(std::string_view(line).substr(colon + 1), " \t"));
    }
    return headers;
}

int replyStatus(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return static_cast<int>(status);
}

// A proxy address as proxyFor gives it ("http://[user:password@]host:port") in WinHTTP's terms.
struct ProxySetting {
    std::wstring server; // "host:port"
    std::wstring user, password;
    std::string fault; // why it cannot be used
};

ProxySetting proxySetting(const std::string& proxy) {
    ProxySetting out;
    const std::size_t schemeEnd = proxy.find("://");
    const std::string scheme = proxy.substr(0, schemeEnd);
    if (scheme != "http") {
        out.fault = "unsupported proxy scheme " + scheme;
        return out;
    }
    std::string rest = proxy.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find('/'));
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        out.user = platform::widen(percentDecode(userInfo.substr(0, colon), false).value_or(""));
        if (colon != std::string::npos)
            out.password = platform::widen(percentDecode(userInfo.substr(colon + 1), false).value_or(""));
        rest = rest.substr(at + 1);
    }
    out.server = platform::widen(rest);
    return out;
}

template <typename T> void setOption(HINTERNET h, DWORD option, T value) {
    WinHttpSetOption(h, option, &value, sizeof value);
}

// Bounds each blocking step by what is left of the whole request's time.
void limitSteps(HINTERNET h, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ms = static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    // The wait for the reply's head has a limit of its own.
    setOption<DWORD>(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(ms));
}

} // namespace

struct Client::Impl {
    std::mutex optionsMutex;
    ClientOptions options;
    HINTERNET session = nullptr;

    ClientOptions currentOptions() {
        std::lock_guard<std::mutex> hold(optionsMutex);
        return options;
    }
};

Client::Client(ClientOptions options) : impl_(new Impl) {
    impl_->options = std::move(options);
    // No agent text: the only User-Agent sent is the one the request lists. The proxy is set per request.
    impl_->session =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

Client::~Client() {
    if (impl_->session) WinHttpCloseHandle(impl_->session);
    delete impl_;
}

// `caFile` has no meaning here: WinHTTP trusts the system's store only.
void Client::setOptions(ClientOptions options) {
    std::lock_guard<std::mutex> hold(impl_->optionsMutex);
    impl_->options = std::move(options);
}

ClientResult Client::send(const ClientRequest& request, const ReplySink& sink) {
    ClientResult result;
    result.error = requestFault(request);
    if (!result.error.empty()) return result;
    if (!impl_->session) {
        result.error = "no WinHTTP session";
        return result;
    }
    const ClientOptions options = impl_->currentOptions();
    const auto deadline = Clock::now() + options.timeout;

    const std::wstring url = platform::widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        result.error = lastErrorText();
        return result;
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        result.error = "unsupported protocol in " + request.url;
        return result;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    Handle connection(WinHttpConnect(impl_->session, host.c_str(), parts.nPort, 0));
    if (!connection) {
        result.error = lastErrorText();
        return result;
    }
    const DWORD openFlags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                            (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    Handle handle(WinHttpOpenRequest(connection.get(), platform::widen(request.method).c_str(),
                                     target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, openFlags));
    if (!handle) {
        result.error = lastErrorText();
        return result;
    }
    HINTERNET h = handle.get();

    const int maxRedirects = options.maxRedirects;
    setOption<DWORD>(h, WINHTTP_OPTION_DISABLE_FEATURE,
                     WINHTTP_DISABLE_COOKIES | (maxRedirects > 0 ? 0 : WINHTTP_DISABLE_REDIRECTS));
    setOption<DWORD>(h, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
    // Redirects across http and https both ways, as on Linux.
    setOption<DWORD>(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS);
    if (maxRedirects > 0)
        setOption<DWORD>(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, static_cast<DWORD>(maxRedirects));

    const std::string proxy = proxyFor(request.url, [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    });
    if (!proxy.empty()) {
        ProxySetting setting = proxySetting(proxy);
        if (!setting.fault.empty()) {
            result.error = setting.fault;
            return result;
        }
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, setting.server.data(), nullptr};
        WinHttpSetOption(h, WINHTTP_OPTION_PROXY, &info, sizeof info);
        if (!setting.user.empty()) {
            WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, setting.user.data(),
                             static_cast<DWORD>(setting.user.size()));
            WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, setting.password.data(),
                             static_cast<DWORD>(setting.password.size()));
        }
    }

    for (const auto& [name, value] : request.headers) {
        const std::wstring line = platform::widen(name + ": " + value);
        if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD)) {
            result.error = "invalid header field " + name + ": " + lastErrorText();
            return result;
        }
    }

    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    const DWORD bodySize = sendsBody(request) ? static_cast<DWORD>(body.size()) : 0;
    limitSteps(h, deadline);
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            bodySize ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA, bodySize,
                            bodySize, 0) ||
        !WinHttpReceiveResponse(h, nullptr)) {
        result.error = lastErrorText();
        return result;
    }

    result.status = replyStatus(h);
    if (sink.onHead && !sink.onHead(result.status, replyHeaders(h))) return result;

    std::string buffer;
    for (;;) {
        if (Clock::now() >= deadline) {
            result.error = errorText(ERROR_WINHTTP_TIMEOUT);
            return result;
        }
        limitSteps(h, deadline);
        // Only what is there: a larger read waits for the buffer to fill.
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(h, &available)) {
            result.error = lastErrorText();
            return result;
        }
        if (available == 0) return result; // the end of the body
        buffer.resize(std::min<DWORD>(available, 1 << 20));
        DWORD got = 0;
        if (!WinHttpReadData(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            result.error = lastErrorText();
            return result;
        }
        if (got == 0) return result;
        if (sink.onData && !sink.onData(std::string_view(buffer.data(), got))) return result;
    }
}

} // namespace vt::http
