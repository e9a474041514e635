#include "platform/errors.hpp"

#include <cctype>
#include <cstring>

namespace vt::platform {

std::string errorText(int err) {
    char buf[256];
    // The GNU variant may return a static text instead of filling the buffer.
    std::string text = strerror_r(err, buf, sizeof buf);
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string pathError(const std::string& op, const std::string& path, int err) {
    return op + " " + path + ": " + errorText(err);
}

} // namespace vt::platform
