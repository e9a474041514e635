#include "shell/log.hpp"

#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace vt::shell {

namespace {
std::mutex logMutex;
int logFd = -1; // -1: standard error

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}
} // namespace

std::string logTimestamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
    return buf;
}

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::time(nullptr));
    line.append(message);
    if (line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(logMutex);
    writeAll(logFd >= 0 ? logFd : STDERR_FILENO, line);
}

bool openLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::lock_guard lock(logMutex);
    if (logFd >= 0) ::close(logFd);
    logFd = fd;
    return true;
}

void closeLogFile() {
    std::lock_guard lock(logMutex);
    if (logFd >= 0) ::close(logFd);
    logFd = -1;
}

} // namespace vt::shell
