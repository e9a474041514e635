#include "appdata/log.hpp"

#include "platform/files.hpp"
#include "platform/time.hpp"

#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <mutex>

namespace vt::appdata {

namespace {
std::mutex logMutex;
platform::File logFile; // not open: standard error
// What the files facility cannot say in its results (a rename that waited for another program) is logged.
const bool fileNoticesLogged = (platform::setFileNotices(&logLine), true);
} // namespace

std::string logTimestamp(std::time_t when) {
    const std::tm local = platform::localCalendar(when);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::time(nullptr));
    line.append(message);
    if (line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(logMutex);
    if (logFile.isOpen()) {
        logFile.write(line);
    } else {
        // Standard error is unbuffered: the line is out when this returns.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

bool openLogFile(const std::string& path) {
    platform::File file = platform::File::openAppend(path, 0644);
    if (!file.isOpen()) return false;
    std::lock_guard lock(logMutex);
    logFile = std::move(file);
    return true;
}

void closeLogFile() {
    std::lock_guard lock(logMutex);
    logFile = platform::File();
}

} // namespace vt::appdata
