#include "platform/environment.hpp"

#include <cstdlib>

namespace vt::platform {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace vt::platform
