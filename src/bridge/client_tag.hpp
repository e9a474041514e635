#pragma once
// The client tag of generation requests: a JSON object body gets "client": "desktop" and is written again
// compact with sorted keys; anything else goes upstream unchanged.
#include <string>

namespace vt::bridge {

std::string withClientTag(const std::string& body);

} // namespace vt::bridge
