#pragma once
// The stem of a saved track's file name, made from its title.
#include <string>
#include <string_view>

namespace vt::bridge {

// Trims Unicode white space at both ends; drops < > : " / \ | ? *; turns spaces into "-"; folds runs of
// "-"; trims "-" and "." at both ends; "track" when nothing is left; cut to the first 60 bytes (possibly
// inside a character). Control characters and other inner white space are kept.
std::string safeFileName(std::string_view title);

} // namespace vt::bridge
