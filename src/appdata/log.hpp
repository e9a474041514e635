#pragma once
// The process's one line logger. Each line: "YYYY/MM/DD HH:MM:SS message\n" in local time, written whole
// with one write call under a lock, so lines of different threads never interleave.
#include <ctime>
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace vt::appdata {

// Writes one line (a line feed is added unless the message ends with one), the message passed through
// escapeLogMessage first.
void logLine(std::string_view message);

// The message as the log writes it, always one line of printable text: the C0 controls, DEL, the C1
// controls, the line and paragraph separators (U+2028, U+2029) and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069) are written as escapes ("\n", "\r", "\t",
// "\x1b", "\u0085", "\u202e"), and so is each byte that is not UTF-8 ("\xff"). A message from outside
// (a title, a path, an error's text) can then neither split its line, nor drive the terminal that shows
// the log, nor read in another order than it was written. Everything else stays as it is: text beyond
// ASCII reads as itself, and a backslash is not doubled, so a Windows path reads as the system writes it.
std::string escapeLogMessage(std::string_view message);

template <typename... Args> void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Sends the log to the file (append-only, created 0644); false when it cannot be opened, and the log
// keeps going to standard error.
bool openLogFile(const std::string& path);
// Goes back to standard error and closes the file.
void closeLogFile();

// The line header for a moment: "YYYY/MM/DD HH:MM:SS " in local time.
std::string logTimestamp(std::time_t when);

} // namespace vt::appdata
