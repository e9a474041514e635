#include "store/time_stamp.hpp"

#include "platform/time.hpp"

#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>

namespace vt::store {

namespace {

// Seconds since 1970 of a calendar reading taken as UTC.
std::int64_t secondsOf(const std::tm& t) {
    return static_cast<std::int64_t>(platform::fromUtcCalendar(t));
}

} // namespace

std::string formatStamp(std::time_t when) {
    const std::tm local = platform::localCalendar(when);
    const std::tm utc = platform::utcCalendar(when);
    // The zone offset is the difference of the two calendar readings of the same moment.
    std::int64_t offset = secondsOf(local) - secondsOf(utc);
    std::string stamp =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (offset == 0) return stamp + "Z";
    std::int64_t minutes = offset / 60; // seconds of an offset are dropped
    char sign = minutes < 0 ? '-' : '+';
    minutes = std::llabs(minutes);
    return stamp + fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

} // namespace vt::store
