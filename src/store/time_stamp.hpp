#pragma once
// The time stamp of a save: local time as an RFC 3339 date-time to the second with the zone offset, or
// "Z" when the offset is zero ("2024-05-01T13:45:00+02:00"). Stored and compared as plain text.
#include <ctime>
#include <string>

namespace vt::store {

// The stamp of a given moment in the process's local time zone.
std::string formatStamp(std::time_t when);

} // namespace vt::store
