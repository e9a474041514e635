#include "platform/time.hpp"

namespace vt::platform {

std::tm utcCalendar(std::time_t when) {
    std::tm t{};
    gmtime_r(&when, &t);
    return t;
}

std::tm localCalendar(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    return t;
}

} // namespace vt::platform
