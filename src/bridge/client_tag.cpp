#include "bridge/client_tag.hpp"

#include "http/json_wire.hpp"
#include "service/product.hpp"

#include <algorithm>
#include <exception>
#include <string_view>

namespace vt::bridge {

namespace {

// Deeper JSON is not decoded (as the usual decoders refuse it), so the encoder's recursion stays bounded.
constexpr int maxNesting = 10000;

// Nesting of arrays and objects, outside strings.
int nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

// A generation request carries the desktop client tag; anything but a JSON object goes up unchanged.
std::string withClientTag(const std::string& body) {
    if (nestingDepth(body) > maxNesting) return body;
    try {
        http::Json value = http::Json::parse(body); // strict: text after the value fails
        if (!value.is_object()) return body;
        value["client"] = clientTag;
        return http::encodeJSON(value);
    } catch (const std::exception&) {
        return body;
    }
}

} // namespace vt::bridge
