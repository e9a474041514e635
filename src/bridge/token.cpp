#include "bridge/token.hpp"

namespace vt::bridge {

std::optional<std::string> makeToken(const platform::RandomSource& random) {
    unsigned char bytes[16];
    if (!random(bytes, sizeof bytes)) return std::nullopt;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    return token;
}

bool tokenEquals(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

} // namespace vt::bridge
