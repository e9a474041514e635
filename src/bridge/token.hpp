#pragma once
// The session token: 16 random bytes as 32 lowercase hex digits, and its constant-time comparison.
#include "platform/random.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vt::bridge {

// std::nullopt when the random source fails.
std::optional<std::string> makeToken(const platform::RandomSource& random);
// Equal length and bytes, in time that does not depend on where they differ.
bool tokenEquals(std::string_view given, std::string_view token);

} // namespace vt::bridge
