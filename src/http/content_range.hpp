#pragma once
// What a client needs to resume a download: whether a reply allows byte ranges, and where the piece of a
// 206 reply lies in the whole.
#include "http/message.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::http {

// "Content-Range: bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); std::nullopt for any other form.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// The reply said it serves byte ranges ("Accept-Ranges: bytes", in any case, among others).
bool allowsByteRanges(const Headers& headers);

} // namespace vt::http
