// The proxy rules of the standard environment variables, decided per request URL (curl reads only some of
// them, and not the upper-case HTTP_PROXY), so the client sets the outcome explicitly.
#include "http/client.hpp"
#include "http/url.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace vt::http {

namespace {

using Address = std::array<std::uint8_t, 16>; // IPv4 held in its IPv4-mapped IPv6 form

// Strict text forms only: a dotted quad as written canonically, or IPv6 digits and colons (with an
// optional trailing dotted quad). Windows' parser also takes shorthand forms, ports and zones.
std::optional<Address> parseIP(const std::string& text) {
    namespace ip = boost::asio::ip;
    boost::system::error_code ec;
    const bool v6Text = text.find(':') != std::string::npos;
    const auto allowed = v6Text ? "0123456789abcdefABCDEF:." : "0123456789.";
    if (text.empty() || text.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
    if (v6Text) {
        const auto v6 = ip::make_address_v6(text, ec);
        if (ec) return std::nullopt;
        return v6.to_bytes();
    }
    const auto v4 = ip::make_address_v4(text, ec);
    if (ec || v4.to_string() != text) return std::nullopt;
    return ip::make_address_v6(ip::v4_mapped, v4).to_bytes();
}

bool isMappedV4(const Address& a) {
    return std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) && a[10] == 0xff &&
           a[11] == 0xff;
}

bool isLoopback(const Address& a) {
    if (isMappedV4(a)) return a[12] == 127;
    Address one{};
    one[15] = 1;
    return a == one;
}

// The first `bits` bits of two addresses agree.
bool samePrefix(const Address& a, const Address& b, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

struct CIDR {
    Address base{};
    int bits = 0;
};

std::optional<CIDR> parseCIDR(const std::string& text) {
    auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto ip = parseIP(text.substr(0, slash));
    std::string_view digits = std::string_view(text).substr(slash + 1);
    if (!ip || digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int bits = std::stoi(std::string(digits));
    const bool v4 = text.find(':') == std::string::npos;
    if (bits > (v4 ? 32 : 128)) return std::nullopt;
    return CIDR{*ip, v4 ? bits + 96 : bits};
}

// "host:port" or "[v6]:port"; std::nullopt when there is no port part.
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& text) {
    if (!text.empty() && text.front() == '[') {
        auto end = text.find(']');
        if (end == std::string::npos || end + 1 >= text.size() || text[end + 1] != ':') return std::nullopt;
        return std::make_pair(text.substr(1, end - 1), text.substr(end + 2));
    }
    auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return std::nullopt;
    return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

std::string lowerTrim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// One entry of NO_PROXY against the request's host (lower case) and port.
bool entryMatches(const std::string& entry, const std::string& host, const std::string& port,
                  const std::optional<Address>& hostIP) {
    if (auto cidr = parseCIDR(entry)) return hostIP && samePrefix(*hostIP, cidr->base, cidr->bits);

    std::string entryHost = entry;
    std::string entryPort;
    if (auto split = splitHostPort(entry)) {
        if (split->first.empty()) return false; // malformed: no host part
        entryHost = split->first;
        entryPort = split->second;
    }
    const bool portOK = entryPort.empty() || entryPort == port;
    if (auto ip = parseIP(entryHost)) return hostIP && *hostIP == *ip && portOK;

    // "example.com" matches itself and its subdomains; ".example.com" and "*.example.com" only subdomains.
    bool matchHost = false;
    if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
    if (entryHost.front() != '.') {
        matchHost = true;
        entryHost.insert(0, ".");
    }
    const bool hostOK = host.ends_with(entryHost) || (matchHost && host == entryHost.substr(1));
    return hostOK && portOK;
}

std::string firstSet(const std::function<std::string(const char*)>& getenv, const char* upper,
                     const char* lowerName) {
    std::string value = getenv(upper);
    return value.empty() ? getenv(lowerName) : value;
}

// The proxy's address with its port always written: a proxy named without one listens on its scheme's
// default port (80 for http, 443 for https), where libcurl would assume 1080 and WinHTTP 80 for both.
std::string withDefaultPort(std::string proxy) {
    const std::size_t schemeEnd = proxy.find("://");
    const std::string scheme = lowerTrim(std::string_view(proxy).substr(0, schemeEnd));
    const char* port = scheme == "http" ? "80" : scheme == "https" ? "443" : nullptr;
    if (!port) return proxy; // another kind of proxy keeps its own default
    const std::size_t start = schemeEnd + 3;
    const std::size_t end = std::min(proxy.find_first_of("/?#", start), proxy.size());
    const std::size_t at = proxy.rfind('@', end);
    const std::size_t hostStart = at != std::string::npos && at >= start ? at + 1 : start;
    const std::string_view host = std::string_view(proxy).substr(hostStart, end - hostStart);
    const std::size_t bracket = host.rfind(']');
    const std::size_t colon = host.rfind(':');
    const bool hasPortPart =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    if (hasPortPart && colon + 1 < host.size()) return proxy;
    proxy.insert(end, hasPortPart ? port : std::string(":") + port);
    return proxy;
}

} // namespace

std::string proxyFor(const std::string& url, const std::function<std::string(const char*)>& getenv) {
    auto parts = parseURL(url);
    if (!parts || parts->host.empty()) return "";

    std::string proxy;
    if (parts->scheme == "https")
        proxy = firstSet(getenv, "HTTPS_PROXY", "https_proxy");
    else if (parts->scheme == "http")
        proxy = firstSet(getenv, "HTTP_PROXY", "http_proxy");
    if (proxy.empty()) return "";

    const std::string host = lowerTrim(parts->host);
    const auto hostIP = parseIP(host);
    if (host == "localhost" || (hostIP && isLoopback(*hostIP))) return "";

    const std::string port = std::to_string(parts->port);
    const std::string noProxy = firstSet(getenv, "NO_PROXY", "no_proxy");
    std::string_view rest = noProxy;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string entry = lowerTrim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") return "";
        if (entryMatches(entry, host, port, hostIP)) return "";
    }

    // A bare "host:port" means an HTTP proxy.
    if (proxy.find("://") == std::string::npos) proxy.insert(0, "http://");
    // A scheme may be written in either case; WinHTTP takes it only in lower case.
    const std::size_t schemeEnd = proxy.find("://");
    proxy.replace(0, schemeEnd, lowerTrim(std::string_view(proxy).substr(0, schemeEnd)));
    return withDefaultPort(std::move(proxy));
}

} // namespace vt::http
