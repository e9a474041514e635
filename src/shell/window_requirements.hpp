#pragma once
// What this platform's window needs, as the fatal message tells the user when no window can be made.
#include <string>

namespace vt::shell {

std::string noWindowMessage();

} // namespace vt::shell
