#include "platform/time.hpp"

namespace vt::platform {

std::tm utcCalendar(std::time_t when) {
    std::tm t{};
    gmtime_s(&t, &when);
    return t;
}

std::tm localCalendar(std::time_t when) {
    std::tm t{};
    localtime_s(&t, &when);
    return t;
}

} // namespace vt::platform
