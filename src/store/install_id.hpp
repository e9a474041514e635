#pragma once
// The install identity: a random version-4 UUID made once per installation, kept in install.id in the
// data folder and read afresh at every call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::store {

// Given when the random source fails; nothing is written then.
inline constexpr const char* fixedInstallID = "00000000-0000-4000-8000-000000000000";

// The stored identity when install.id holds 36 bytes after trimming white space; otherwise a new one,
// written to install.id (a failed write is logged, and the new identity serves this call). Never fails.
std::string installID();

// The version-4 UUID text of 16 random bytes: version and variant bits set, lower-case hex, 8-4-4-4-12.
std::string uuidFromBytes(std::array<std::uint8_t, 16> bytes);

// Replaces the random source (tests only); nullptr restores the system's.
using RandomSource = bool (*)(void* out, std::size_t size);
void installIDRandomSourceForTest(RandomSource source);

} // namespace vt::store
