#include "platform/environment.hpp"

#include <cstdlib>

namespace vt::platform {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void setEnvironmentDefault(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 0);
}

} // namespace vt::platform
