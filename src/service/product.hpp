#pragma once
// Product constants, used unchanged wherever they appear; the platform ones are the build target's.
#include "build_config.hpp"

namespace vt {

inline constexpr const char* productName = "Veltrino";
inline constexpr const char* productVersion = build::version;
inline constexpr const char* productOS = build::targetOS;
inline constexpr const char* productArch = build::targetArch;
inline constexpr const char* productPlatform = build::targetPlatform; // os/arch of the build target
inline constexpr const char* userAgent = build::userAgent;
inline constexpr const char* clientTag = "desktop";

} // namespace vt
