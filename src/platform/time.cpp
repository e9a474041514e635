// The portable half of the time facility: calendar arithmetic and the HTTP date's text.
#include "platform/time.hpp"

#include <cstdint>
#include <cstdio>

namespace vt::platform {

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

} // namespace

std::time_t fromUtcCalendar(const std::tm& t) {
    const std::int64_t days = daysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                                            static_cast<unsigned>(t.tm_mday));
    return static_cast<std::time_t>(days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec);
}

std::string httpDate(std::time_t when) {
    const std::tm t = utcCalendar(when);
    // Written by hand: strftime's names follow the locale.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", httpDayNames[t.tm_wday % 7],
                  t.tm_mday, httpMonthNames[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace vt::platform
