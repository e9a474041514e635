// The client on Windows: WinHTTP in asynchronous mode, each step waited for by the sending thread
// (winhttp_request_windows.hpp), so a caller that gives up is heard while the service sends nothing. One
// session per proxy in use (direct being one), each opened on first use and kept for the program's life,
// so its connection pool serves every request and thread that goes that way. WinHTTP's own defaults are
// turned off where they would add to what the caller asked for: no agent text, no cookies, no automatic
// logon, no proxy of its own, no redirects of its own (they are followed here, so only http and https targets
// are taken, as on Linux).
#include "http/client_common.hpp"
#include "http/url.hpp"
#include "http/winhttp_errors_windows.hpp"
#include "http/winhttp_request_windows.hpp"
#include "platform/environment.hpp"
#include "platform/win32_text_windows.hpp"
#include "text/text.hpp"

#include <shlwapi.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vt::http {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
    void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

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
        headers.add(text::trimChars(std::string_view(line).substr(0, colon), " \t"),
                    text::trimChars(std::string_view(line).substr(colon + 1), " \t"));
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
    std::wstring server; // "host:port"; empty for a direct connection
    std::wstring user, password;
    std::string fault; // why it cannot be used
};

ProxySetting proxySetting(const std::string& proxy) {
    ProxySetting out;
    if (proxy.empty()) return out;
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

// Bounds the next blocking step by what is left of the whole request's time; false when nothing is left.
// WinHTTP's limits are per step (and per piece read or written), so each step is given them afresh: set
// once, a slow send would leave the wait for the head the whole budget again.
bool limitSteps(HINTERNET h, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    // The wait for the reply's head has a limit of its own.
    setOption<DWORD>(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(ms));
    return true;
}

// Whatever a step gave, it came too late once the whole request's time is over: a head or a piece of the
// body that arrives after it ends the request as a time-out, as libcurl's overall limit does.
bool pastDeadline(Clock::time_point deadline) {
    return Clock::now() >= deadline;
}

// One header of the reply as text, or empty.
std::string replyHeader(HINTERNET request, DWORD which) {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return "";
    return platform::narrow(std::wstring(value, size / sizeof(wchar_t)));
}

// How many body bytes the reply declares, when it declares a length that binds: WinHTTP ends a body at
// the connection's close without telling whether that was early, so the count is checked here.
std::optional<std::uint64_t> declaredLength(HINTERNET request, const std::string& method, int status) {
    if (method == "HEAD" || status == 204 || status == 304 || status / 100 == 1) return std::nullopt;
    if (!replyHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING).empty()) return std::nullopt;
    const std::string text = replyHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// The text of a step that failed (a refused certificate named by its reason), or empty.
std::string stepError(const WinHttpRequest& request, const WinHttpRequest::Step& step) {
    if (step.kind != WinHttpRequest::Step::failed) return "";
    const DWORD code = step.error;
    return errorText(code == ERROR_WINHTTP_SECURE_FAILURE ? certificateError(request.certificateFlags())
                                                          : code);
}

// Reads the body as it arrives, handing each piece on; false from `onData` stops reading, as the request's
// keepGoing does. Gives the error's text, or empty at the end of the body (or when stopped). A body that
// ends before its declared length is an error, in the words libcurl uses on Linux; one that runs on past
// it ends there, as libcurl ends it (Wine's WinHTTP reads on into what follows, or waits for more until
// the time-out).
template <class OnData>
std::string readBody(WinHttpRequest& request, Clock::time_point deadline,
                     std::optional<std::uint64_t> declared, OnData onData) {
    std::uint64_t received = 0;
    for (;;) {
        if (declared && received >= *declared) break;
        if (!limitSteps(request.handle(), deadline)) return errorText(ERROR_WINHTTP_TIMEOUT);
        // Only what is there: a larger read waits for the buffer to fill.
        const WinHttpRequest::Step there = request.available();
        if (there.kind != WinHttpRequest::Step::done) return stepError(request, there);
        if (pastDeadline(deadline)) return errorText(ERROR_WINHTTP_TIMEOUT);
        if (there.bytes == 0) break;
        std::uint64_t wanted = std::min<std::uint64_t>(there.bytes, 1 << 20);
        if (declared) wanted = std::min(wanted, *declared - received);
        const WinHttpRequest::Step got = request.read(static_cast<DWORD>(wanted));
        if (got.kind != WinHttpRequest::Step::done) return stepError(request, got);
        if (got.bytes == 0) break;
        received += got.bytes;
        if (!onData(request.data())) return "";
    }
    if (declared && received < *declared)
        return "transfer closed with " + std::to_string(*declared - received) + " bytes remaining to read";
    return "";
}

// The request line's target: the path and query. A fragment names a place within the reply and never
// goes to the server (WinHTTP's cracked "extra info" carries it along with the query).
std::wstring requestTarget(std::wstring_view path, std::wstring_view extra) {
    std::wstring target(path);
    target.append(extra.substr(0, extra.find(L'#')));
    return target.empty() ? L"/" : target;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute address a Location value names, taken relative to the address that gave it.
std::string resolveLocation(const std::string& base, const std::string& location) {
    const std::wstring wideBase = platform::widen(base), wideLocation = platform::widen(location);
    DWORD size = static_cast<DWORD>(wideBase.size() + wideLocation.size() + 1);
    std::wstring out(size, L'\0');
    HRESULT combined = UrlCombineW(wideBase.c_str(), wideLocation.c_str(), out.data(), &size, 0);
    if (combined == E_POINTER) { // `size` now says what it takes
        out.assign(size, L'\0');
        combined = UrlCombineW(wideBase.c_str(), wideLocation.c_str(), out.data(), &size, 0);
    }
    if (FAILED(combined)) return location;
    out.resize(size);
    return platform::narrow(out);
}

// The request a redirect leads to, with the method changes every client makes: 303 turns anything but
// HEAD into GET; 301 and 302 turn POST into GET; 307 and 308 repeat the request as it was.
ClientRequest redirected(ClientRequest hop, int status, std::string url) {
    hop.url = std::move(url);
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.reset();
    }
    return hop;
}

} // namespace

struct Client::Impl {
    std::mutex mutex;
    ClientOptions options;
    std::map<std::wstring, HINTERNET> sessions; // by proxy server, L"" for direct connections

    ~Impl() {
        for (const auto& [server, session] : sessions)
            WinHttpCloseHandle(session);
    }

    ClientOptions currentOptions() {
        std::lock_guard<std::mutex> hold(mutex);
        return options;
    }

    // The session for requests through this proxy. The proxy is the session's rather than each request's
    // (WINHTTP_OPTION_PROXY on a request handle), because not every WinHTTP honours it on a request.
    // No agent text: the only User-Agent sent is the one the request lists.
    HINTERNET session(const std::wstring& proxyServer) {
        std::lock_guard<std::mutex> hold(mutex);
        HINTERNET& session = sessions[proxyServer];
        if (!session)
            session = proxyServer.empty()
                          ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                          : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyServer.c_str(),
                                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        return session;
    }
};

namespace {

// One request and its reply's head: the connection and request handles WinHTTP reads the body through.
struct Exchange {
    Handle connection;
    WinHttpRequest request; // closed before the connection
    bool stopped = false;   // the caller gave up: not an error

    Exchange(Clock::time_point deadline, std::function<bool()> keepGoing)
        : request(deadline, std::move(keepGoing)) {}

    // Sends the request through the session (which names the proxy, if any) and waits for the reply's
    // head; gives the error's text, or empty.
    std::string start(HINTERNET session, const ProxySetting& proxy, const ClientRequest& hop,
                      Clock::time_point deadline) {
        const std::wstring url = platform::widen(hop.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
            DWORD(-1);
        if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
            return "unsupported protocol in " + hop.url;
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        const std::wstring target =
            requestTarget(std::wstring_view(parts.lpszUrlPath, parts.dwUrlPathLength),
                          std::wstring_view(parts.lpszExtraInfo, parts.dwExtraInfoLength));

        connection.reset(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
        if (!connection) return lastErrorText();
        const DWORD openFlags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
        if (!request.open(connection.get(), platform::widen(hop.method).c_str(), target.c_str(), openFlags))
            return lastErrorText();
        HINTERNET h = request.handle();

        setOption<DWORD>(h, WINHTTP_OPTION_DISABLE_FEATURE,
                         WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS);
        setOption<DWORD>(h, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
        if (!proxy.user.empty()) {
            WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(proxy.user.data()),
                             static_cast<DWORD>(proxy.user.size()));
            WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(proxy.password.data()),
                             static_cast<DWORD>(proxy.password.size()));
        }

        for (const auto& [name, value] : hop.headers) {
            const std::wstring line = platform::widen(name + ": " + value);
            if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD))
                return "invalid header field " + name + ": " + lastErrorText();
        }

        const std::string empty;
        const std::string& body = hop.body ? *hop.body : empty;
        const DWORD bodySize = sendsBody(hop) ? static_cast<DWORD>(body.size()) : 0;
        // WinHTTP states a length of its own only for a body it sends or for POST and PUT; a PATCH (or any
        // method given a body, even an empty one) states it here.
        if (sendsBody(hop) && !hasHeader(hop, "Content-Length")) {
            const std::wstring line = L"Content-Length: " + std::to_wstring(bodySize);
            WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                     WINHTTP_ADDREQ_FLAG_ADD_IF_NEW);
        }
        // The head goes first, then the body piece by piece, each step with only the time left.
        if (!limitSteps(h, deadline)) return errorText(ERROR_WINHTTP_TIMEOUT);
        if (const auto step = request.send(bodySize); step.kind != WinHttpRequest::Step::done)
            return ended(step);
        for (std::size_t sent = 0; sent < bodySize;) {
            if (!limitSteps(h, deadline)) return errorText(ERROR_WINHTTP_TIMEOUT);
            const std::size_t piece = std::min<std::size_t>(bodySize - sent, 64 << 10);
            const auto step = request.write(std::string_view(body).substr(sent, piece));
            if (step.kind != WinHttpRequest::Step::done) return ended(step);
            sent += step.bytes;
        }
        if (!limitSteps(h, deadline)) return errorText(ERROR_WINHTTP_TIMEOUT);
        if (const auto step = request.receive(); step.kind != WinHttpRequest::Step::done) return ended(step);
        if (pastDeadline(deadline)) return errorText(ERROR_WINHTTP_TIMEOUT);
        return "";
    }

    // The text of a step that failed, or empty for one the caller stopped.
    std::string ended(const WinHttpRequest::Step& step) {
        stopped = step.kind == WinHttpRequest::Step::stopped;
        return stepError(request, step);
    }
};

} // namespace

Client::Client(ClientOptions options) : impl_(new Impl) {
    impl_->options = std::move(options);
}

Client::~Client() {
    delete impl_;
}

ClientResult Client::send(const ClientRequest& request, const ReplySink& sink) {
    ClientResult result;
    result.error = requestFault(request);
    if (!result.error.empty()) return result;
    const ClientOptions options = impl_->currentOptions();
    const auto deadline = Clock::now() + options.timeout;

    ClientRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        if (sink.keepGoing && !sink.keepGoing()) return result;
        const ProxySetting proxy = proxySetting(proxyFor(hop.url, platform::environmentValue));
        if (!proxy.fault.empty()) {
            result.error = proxy.fault;
            return result;
        }
        HINTERNET session = impl_->session(proxy.server);
        if (!session) {
            result.error = lastErrorText();
            return result;
        }
        Exchange exchange(deadline, sink.keepGoing);
        result.error = exchange.start(session, proxy, hop, deadline);
        if (!result.error.empty() || exchange.stopped) return result;
        HINTERNET h = exchange.request.handle();
        const int status = replyStatus(h);
        const std::string location =
            options.maxRedirects > 0 && isRedirect(status) ? replyHeaders(h).get("Location") : "";
        if (location.empty()) {
            result.status = status;
            if (sink.onHead && !sink.onHead(status, replyHeaders(h))) return result;
            result.error = readBody(exchange.request, deadline, declaredLength(h, hop.method, status),
                                    [&](std::string_view data) { return !sink.onData || sink.onData(data); });
            return result;
        }
        if (redirects == options.maxRedirects) {
            result.error = "Maximum (" + std::to_string(options.maxRedirects) + ") redirects followed";
            return result;
        }
        // A short body is read to its end, so the connection can carry the next request.
        std::size_t skipped = 0;
        result.error = readBody(exchange.request, deadline, declaredLength(h, hop.method, status),
                                [&](std::string_view data) { return (skipped += data.size()) < (64 << 10); });
        if (!result.error.empty() || exchange.request.closed()) return result;
        std::string next = resolveLocation(hop.url, location);
        hop = redirected(std::move(hop), status, std::move(next));
    }
}

} // namespace vt::http
