#include "bridge/track_id.hpp"

#include <algorithm>

namespace vt::bridge {

namespace {

bool forbiddenInFileName(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || std::string_view("/\\<>:\"|?*").find(c) != std::string_view::npos;
}

} // namespace

std::string trackIdFault(std::string_view id) {
    if (std::any_of(id.begin(), id.end(), forbiddenInFileName))
        return "id must not contain a control character or any of / \\ < > : \" | ? *";
    return {};
}

} // namespace vt::bridge
