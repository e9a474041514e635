#include "platform/time.hpp"

#include <chrono>
#include <cstdint>
#include <time.h>

namespace vt::platform {

namespace {

// The calendar reading by arithmetic: the C library's readings stop at the year 3000.
std::tm readingOf(std::int64_t secondsSince1970) {
    namespace chrono = std::chrono;
    const chrono::sys_seconds at{chrono::seconds{secondsSince1970}};
    const auto day = chrono::floor<chrono::days>(at);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss time{at - day};
    std::tm t{};
    t.tm_year = static_cast<int>(date.year()) - 1900;
    t.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    t.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    t.tm_hour = static_cast<int>(time.hours().count());
    t.tm_min = static_cast<int>(time.minutes().count());
    t.tm_sec = static_cast<int>(time.seconds().count());
    t.tm_wday = static_cast<int>(chrono::weekday{day}.c_encoding());
    t.tm_yday = static_cast<int>((day - chrono::sys_days{date.year() / chrono::January / 1}).count());
    return t;
}

} // namespace

std::tm utcCalendar(std::time_t when) {
    return readingOf(when);
}

std::tm localCalendar(std::time_t when) {
    std::tm t{};
    if (localtime_s(&t, &when) == 0) return t;
    // Beyond the C library's range: the zone's standard offset (seconds west of UTC), summer time unknown.
    _tzset();
    return readingOf(static_cast<std::int64_t>(when) - _timezone);
}

} // namespace vt::platform
