#pragma once
// Percent-encoding, query strings and path cleaning, with the rules browsers and Go's net/url follow.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::http {

// A hexadecimal digit of either case, as escapes use them.
bool isHexDigit(char c);
// Decodes %XX escapes; with `plusIsSpace` a "+" reads as a space (query form).
// std::nullopt for a malformed escape ("%zz", a lone "%").
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Escapes a text as one URL path segment (everything but unreserved characters and a few sub-delims).
std::string escapePathSegment(std::string_view text);
// Escapes a decoded path for the wire: everything but unreserved characters and "$&+,/:;=@".
std::string escapePath(std::string_view path);
// Whether every character of a raw path may go on the wire as it stands (unreserved, sub-delims, ":@[]%/").
bool pathIsSendable(std::string_view rawPath);
// Escapes a text as a query value (space becomes "+").
std::string escapeQueryValue(std::string_view text);

// Key-value pairs of a raw query, in order; pairs with a malformed escape are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);
// Percent-decoded first value of a key in a raw query, or std::nullopt when absent.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

// The clean form of a URL path: one leading "/", no doubled slashes, no "." or ".." segments, and a
// trailing slash kept when the path had one.
std::string cleanPath(std::string_view path);

// Parts of an absolute http or https URL.
struct URLParts {
    std::string scheme; // lower case
    std::string host;   // without port; brackets removed for IPv6
    int port = 0;       // explicit or the scheme's default
    std::string path;   // "/" when empty
};
std::optional<URLParts> parseURL(std::string_view url);

} // namespace vt::http
