#pragma once
// What the web view may do beyond an ordinary page: show desktop notifications, and only for the program's
// own page, the bridge's origin. Every other request (camera, microphone, location, storage, ...) and
// every other origin is refused, so a page reached by any other way gets nothing from the desktop.
#include <cctype>
#include <string>
#include <string_view>

namespace vt::shell {

enum class PermissionKind {
    notifications,
    other,
};

// "scheme://host:port" of an absolute http or https address, lower-cased; empty when the address is not
// one or names a user (a "user@host" authority would read as another host's origin).
inline std::string originOf(std::string_view uri) {
    auto schemeEnd = uri.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    std::string scheme(uri.substr(0, schemeEnd));
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return {};
    std::string_view rest = uri.substr(schemeEnd + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    std::string origin = scheme + "://";
    for (char c : authority)
        origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

// Whether a request of `kind` from the document at `requester` is granted, the program's own page being at
// `page` (the address the window was sent to).
inline bool permissionGranted(PermissionKind kind, std::string_view requester, std::string_view page) {
    if (kind != PermissionKind::notifications) return false;
    std::string own = originOf(page);
    return !own.empty() && originOf(requester) == own;
}

} // namespace vt::shell
