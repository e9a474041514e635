#pragma once
// Product constants, used unchanged wherever they appear.

namespace vt {

inline constexpr const char* productName = "Veltrino";
inline constexpr const char* productVersion = "1.0.0";
inline constexpr const char* productOS = "linux";
inline constexpr const char* productArch = "amd64";
inline constexpr const char* productPlatform = "linux/amd64"; // os/arch of the build target
inline constexpr const char* userAgent = "Veltrino/1.0.0 (desktop)";
inline constexpr const char* clientTag = "desktop";

} // namespace vt
