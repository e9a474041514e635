#pragma once
// The one way the program tells the user that it cannot go on.
#include <string>

namespace vt::shell {

// Logs "FATAL: " and the message, then shows an error box captioned "Veltrino" with one OK button and
// returns when it is dismissed. Without a display, or for a message the toolkit cannot show (a zero
// character, invalid UTF-8), only the log line is written. Main thread only; never ends the process.
void fatal(const std::string& message);

} // namespace vt::shell
