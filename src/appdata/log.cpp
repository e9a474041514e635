#include "appdata/log.hpp"

#include "platform/files.hpp"
#include "platform/time.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

#include <cstdint>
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

// Code points beyond ASCII that escapeLogMessage writes as "\uXXXX": those kept out of file names, and
// the line and paragraph separators, which some viewers break a line at.
bool escapedBeyondASCII(char32_t c) {
    return text::isControlCharacter(c) || c == 0x2028 || c == 0x2029;
}
} // namespace

std::string escapeLogMessage(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size();) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t length = text::utf8SequenceAt(message, i);
        if (length > 1) {
            const std::string_view sequence = message.substr(i, length);
            const char32_t code = text::decodeUTF8(sequence);
            if (escapedBeyondASCII(code))
                out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
            else
                out.append(sequence);
            i += length;
            continue;
        }
        // A control character of ASCII, or a byte that is not UTF-8.
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += fmt::format("\\x{:02x}", c);
        ++i;
    }
    return out;
}

std::string logTimestamp(std::time_t when) {
    const std::tm local = platform::localCalendar(when);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void logLine(std::string_view message) {
    // A line feed that ends the message is the line's own end, not part of the message.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::string line = logTimestamp(std::time(nullptr));
    line += escapeLogMessage(message);
    line.push_back('\n');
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
