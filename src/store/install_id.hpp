#pragma once
// The install identity: a random version-4 UUID made once per installation, kept in install.id in the
// data folder and read afresh at every call.
#include "platform/random.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vt::store {

// Given when the random source fails; nothing is written then.
inline constexpr const char* fixedInstallID = "00000000-0000-4000-8000-000000000000";

// One install.id and the random source that makes a new identity.
class InstallIdentity {
  public:
    InstallIdentity(std::string file, platform::RandomSource random)
        : file_(std::move(file)), random_(std::move(random)) {}

    // The stored identity when install.id holds 36 bytes after trimming white space; otherwise a new one,
    // written to install.id (a failed write is logged, and the new identity serves this call). Never
    // fails.
    std::string installID() const;

  private:
    std::string file_;
    platform::RandomSource random_;
};

// The version-4 UUID text of 16 random bytes: version and variant bits set, lower-case hex, 8-4-4-4-12.
std::string uuidFromBytes(std::array<std::uint8_t, 16> bytes);

} // namespace vt::store
