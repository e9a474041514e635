#include "http/content_range.hpp"

#include "text/text.hpp"

#include <charconv>
#include <string>

namespace vt::http {

namespace {

// A whole decimal number with nothing around it.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

} // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = text::trimChars(value, " \t");
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !text::equalFold(value.substr(0, space), "bytes"))
        return std::nullopt;
    std::string_view rest = text::trimChars(value.substr(space + 1), " \t");
    const std::size_t dash = rest.find('-');
    const std::size_t slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = decimal(rest.substr(0, dash));
    auto last = decimal(rest.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view total = rest.substr(slash + 1);
    if (total != "*") {
        range.total = decimal(total);
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

bool allowsByteRanges(const Headers& headers) {
    const std::string value = headers.get("Accept-Ranges");
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        if (text::equalFold(text::trimChars(std::string_view(value).substr(start, end - start), " \t"),
                            "bytes"))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace vt::http
