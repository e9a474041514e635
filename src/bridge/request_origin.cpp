#include "bridge/request_origin.hpp"

#include "text/text.hpp"

#include <string>

namespace vt::bridge {

namespace {

// "127.0.0.1:PORT" or "localhost:PORT": the names the page can have been opened under. The port is
// required, written as the system gave it; a name is not ours without it.
bool isOwnAuthority(std::string_view authority, int port) {
    const std::string suffix = ":" + std::to_string(port);
    if (authority.size() <= suffix.size() || authority.substr(authority.size() - suffix.size()) != suffix)
        return false;
    std::string_view host = authority.substr(0, authority.size() - suffix.size());
    return host == "127.0.0.1" || text::equalFold(host, "localhost");
}

// The authority of an absolute-form target ("http://host:port/path"), which names the server in place of
// Host; std::nullopt for the usual "/path" form.
std::optional<std::string_view> targetAuthority(std::string_view target) {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos || target.empty() || target.front() == '/') return std::nullopt;
    std::string_view rest = target.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

bool hostIsOurs(const http::Request& r, int port) {
    if (auto authority = targetAuthority(r.target)) {
        if (!text::equalFold(r.target.substr(0, 7), "http://") || !isOwnAuthority(*authority, port))
            return false;
    }
    return isOwnAuthority(text::trimChars(r.headers.get("Host"), " \t"), port);
}

// Methods that only read (RFC 9110's safe methods); everything else may change something.
bool isSafeMethod(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// A browser names the page that made the request in Origin ("null" for a sandboxed or local document),
// and tells in Sec-Fetch-Site how that page's site relates to ours. A client that is no browser sends
// neither, and cannot be made to send a foreign one by a web page.
bool fromAnotherOrigin(const http::Request& r, int port) {
    if (r.headers.has("Origin")) {
        std::string origin = r.headers.get("Origin");
        if (!text::equalFold(std::string_view(origin).substr(0, 7), "http://") ||
            !isOwnAuthority(std::string_view(origin).substr(7), port))
            return true;
    }
    // "same-site" is another origin too: another port of 127.0.0.1 or of localhost.
    std::string site = r.headers.get("Sec-Fetch-Site");
    return text::equalFold(site, "cross-site") || text::equalFold(site, "same-site");
}

} // namespace

std::optional<Refusal> foreignRequestRefusal(const http::Request& r, int port) {
    std::size_t hosts = 0;
    for (const auto& field : r.headers.fields())
        if (text::equalFold(field.first, "Host")) ++hosts;
    // HTTP/1.1 wants exactly one Host; a request without it or with two cannot say it is meant for us.
    if (hosts != 1) return Refusal{400, "bad host"};
    if (!hostIsOurs(r, port)) return Refusal{421, "bad host"};
    // Pages never take a state-changing request, so this needs no look at the path: whatever spelling
    // of /api/ or /native/ a request uses, it is refused here before the router cleans it.
    if (!isSafeMethod(r.method) && fromAnotherOrigin(r, port)) return Refusal{403, "cross-origin request"};
    return std::nullopt;
}

} // namespace vt::bridge
