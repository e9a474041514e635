#include "http/url.hpp"

#include <charconv>

namespace vt::http {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Percent-escapes every byte but the unreserved characters and those in `kept`.
std::string escapeExcept(std::string_view text, std::string_view kept) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (unreserved(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
} // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool isHexDigit(char c) {
    return hexValue(c) >= 0;
}

std::string escapePathSegment(std::string_view text) {
    // Sub-delims that are safe inside one segment stay as they are, as browsers and Go leave them.
    return escapeExcept(text, "!$&'()*+,;=:@");
}

std::string escapePath(std::string_view path) {
    return escapeExcept(path, "$&+,/:;=@");
}

bool pathIsSendable(std::string_view rawPath) {
    for (char c : rawPath)
        if (!unreserved(static_cast<unsigned char>(c)) &&
            std::string_view("!$&'()*+,;=:@[]%/").find(c) == std::string_view::npos)
            return false;
    return true;
}

std::string escapeQueryValue(std::string_view text) {
    // A space is the one character the query form writes otherwise: "+", which escapeExcept keeps.
    std::string out = escapeExcept(text, " ");
    for (char& c : out)
        if (c == ' ') c = '+';
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!rawQuery.empty()) {
        auto amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        auto eq = pair.find('=');
        auto key = percentDecode(pair.substr(0, eq), true);
        auto value =
            percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!key || !value) continue;
        out.emplace_back(std::move(*key), std::move(*value));
    }
    return out;
}

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
    for (auto& [k, v] : parseQuery(rawQuery))
        if (k == key) return v;
    return std::nullopt;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view seg = path.substr(i, slash - i);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = slash + 1;
    }
    std::string out;
    for (auto seg : parts) {
        out.push_back('/');
        out.append(seg);
    }
    if (out.empty()) return "/";
    if (path.back() == '/') out.push_back('/');
    return out;
}

std::optional<URLParts> parseURL(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    URLParts parts;
    parts.scheme = lower(url.substr(0, colon));
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    auto pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    std::string_view tail = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view hostPart = authority, portPart;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hostPart = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portPart = after.substr(1);
        }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        hostPart = authority.substr(0, c);
        portPart = authority.substr(c + 1);
    }
    if (hostPart.empty()) return std::nullopt;
    parts.host = lower(hostPart);
    parts.port = parts.scheme == "https" ? 443 : 80;
    if (!portPart.empty()) {
        int port = 0;
        auto [p, ec] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), port);
        if (ec != std::errc{} || p != portPart.data() + portPart.size() || port <= 0 || port > 65535)
            return std::nullopt;
        parts.port = port;
    }
    if (tail.find('%') != std::string_view::npos) {
        auto q = tail.find_first_of("?#");
        if (!percentDecode(tail.substr(0, q), false)) return std::nullopt;
    }
    auto q = tail.find_first_of("?#");
    parts.path = std::string(tail.substr(0, q));
    if (parts.path.empty()) parts.path.assign(1, '/');
    return parts;
}

} // namespace vt::http
