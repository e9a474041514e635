#pragma once
// The remote service's base address and the paths the program calls on it. The address comes from the
// build; the code beneath takes it as a value, so in-process tests point it at their own upstream.
#include <string>

namespace vt::service {

// The base address in force, without a trailing slash ("http://127.0.0.1:8787"). A copy: a test may
// point it elsewhere while request threads read it.
std::string baseURL();
// The host name of the base address, as error texts and the self-test name it.
std::string host();
// Replaces the base address (tests only).
void setBaseURL(const std::string& url);

// Remote paths.
inline constexpr const char* tracksPath = "/api/tracks";
inline constexpr const char* checkinPath = "/api/checkin";
inline constexpr const char* downloadPath = "/dl/";
inline constexpr const char* downloadQuery = "?c=desktop";

} // namespace vt::service
