#pragma once
// The process's one line logger. Each line: "YYYY/MM/DD HH:MM:SS message\n" in local time, written whole
// with one write call under a lock, so lines of different threads never interleave.
#include <ctime>
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace vt::appdata {

// Writes one line (a line feed is added unless the message ends with one).
void logLine(std::string_view message);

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
