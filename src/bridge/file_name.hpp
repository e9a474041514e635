#pragma once
// The stem of a saved track's file name, made from its title.
#include <string>
#include <string_view>

namespace vt::bridge {

// Trims Unicode white space at both ends; drops < > : " / \ | ? * and every control character
// (text::isControlCharacter), except that the white-space ones (tab, line feed, U+0085...) become "-" as
// spaces do; folds runs of "-"; trims "-" and "." at both ends; "track" when nothing is left; cut to 60
// bytes at most, back to a whole character. Other inner white space (a no-break space) is kept.
std::string safeFileName(std::string_view title);
// Whether a stem could have come from safeFileName: what it gives for itself, or, cut at the 60 bytes,
// that with the "-" and "." the cut left at its end.
bool isSafeFileName(std::string_view stem);

} // namespace vt::bridge
