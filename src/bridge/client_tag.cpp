#include "bridge/client_tag.hpp"

#include "service/product.hpp"
#include "text/json_wire.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

namespace vt::bridge {

namespace {

// Deeper JSON is not decoded (as the usual decoders refuse it), so the encoder's recursion stays bounded.
constexpr int maxNesting = 10000;

// The number "-0", with no fraction or exponent, starts at text[i] (a "-" that is no exponent's sign).
bool bareNegativeZeroAt(std::string_view text, std::size_t i) {
    if (i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E')) return false;
    if (i + 1 >= text.size() || text[i + 1] != '0') return false;
    return i + 2 == text.size() ||
           std::string_view(".eE0123456789").find(text[i + 2]) == std::string_view::npos;
}

// What the decoder needs to know of the text, found outside strings in one pass.
struct Survey {
    int depth = 0;                             // deepest nesting of arrays and objects
    std::vector<std::size_t> negativeZeroEnds; // where each bare "-0" ends (no fraction, no exponent)
};

Survey survey(std::string_view text) {
    Survey found;
    int depth = 0;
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
            found.depth = std::max(found.depth, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '-' && bareNegativeZeroAt(text, i)) {
            found.negativeZeroEnds.push_back(i + 2);
        }
    }
    return found;
}

// The service reads every number as a double, so "-0" is negative zero to it; our parser would read the
// integer 0 and lose the sign, so it is given "-0.0".
std::string withSignedZeros(std::string_view text, const std::vector<std::size_t>& negativeZeroEnds) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t end : negativeZeroEnds) {
        out.append(text.substr(from, end - from));
        out += ".0";
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

} // namespace

// A generation request carries the desktop client tag; anything but a JSON object goes up unchanged.
std::string withClientTag(const std::string& body) {
    const Survey found = survey(body);
    if (found.depth > maxNesting) return body;
    try {
        // Strict: text after the value fails.
        text::Json value = found.negativeZeroEnds.empty()
                               ? text::Json::parse(body)
                               : text::Json::parse(withSignedZeros(body, found.negativeZeroEnds));
        if (!value.is_object()) return body;
        value["client"] = clientTag;
        return text::encodeJSON(value);
    } catch (const std::exception&) {
        return body;
    }
}

} // namespace vt::bridge
