#include "store/time_stamp.hpp"

#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>

namespace vt::store {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t secondsOf(const std::tm& t) {
    return daysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

} // namespace

std::string formatStamp(std::time_t when) {
    std::tm local{}, utc{};
    localtime_r(&when, &local);
    gmtime_r(&when, &utc);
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

std::string nowStamp() {
    return formatStamp(std::time(nullptr));
}

} // namespace vt::store
