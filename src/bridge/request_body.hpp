#pragma once
// The first step of a route that takes a body: read at most its limit, decode it, and answer 400 with the
// reason when either fails, so every such route refuses a bad body the same way.
#include "http/json_reply.hpp"
#include "http/message.hpp"
#include "platform/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vt::bridge {

// The decoded body, or nothing once the 400 has been answered: `tooLarge` when the body is past `limit`
// (or unreadable), else the decoder's error.
template <class Decode>
auto decodedBody(http::Request& r, http::ResponseWriter& w, std::size_t limit, std::string_view tooLarge,
                 Decode decode)
    -> std::optional<std::remove_reference_t<decltype(*decode(std::string_view{}))>> {
    std::optional<std::string> body = r.readBody(limit);
    auto decoded = body ? decode(std::string_view(*body))
                        : decltype(decode(std::string_view{})){platform::Failure{std::string(tooLarge)}};
    if (!decoded) {
        http::writeJSONError(w, 400, decoded.error());
        return std::nullopt;
    }
    return std::move(*decoded);
}

} // namespace vt::bridge
