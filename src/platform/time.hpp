#pragma once
// Calendar readings of a moment, and the one HTTP date of the program. Nothing here follows the locale.
#include <array>
#include <ctime>
#include <string>

namespace vt::platform {

// The moment read on the UTC calendar, and on the local one (the system's time zone).
std::tm utcCalendar(std::time_t when);
std::tm localCalendar(std::time_t when);
// The inverse of utcCalendar for a reading whose fields are in range (tm_wday and tm_yday are ignored).
std::time_t fromUtcCalendar(const std::tm& t);

// English names of HTTP dates: day names from Sunday, month names from January.
inline constexpr std::array<const char*, 7> httpDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<const char*, 12> httpMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") for the Date and Last-Modified headers, whatever the locale.
std::string httpDate(std::time_t when);

} // namespace vt::platform
