#pragma once
// Range and conditional requests (RFC 9110) over content of known size: a pure evaluation of the request's
// headers, and the writers that send a file or a block of bytes by its verdict.
#include "http/message.hpp"
#include "platform/files.hpp"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vt::http {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// What to send for one request.
struct ContentPlan {
    int status = 200;              // 200, 206, 304, 412 or 416
    std::vector<ByteRange> ranges; // empty: the whole content (200) or no body (304/412/416)
    std::vector<std::pair<std::string, std::string>> headers; // Content-Range, Last-Modified, ...
    bool headOnly = false;                                    // HEAD: headers alone
};

// Decides the reply from the method, the Range / If-Range / If-Modified-Since / If-Unmodified-Since headers,
// the content's size and its modification time (0 when unknown). Pure: no I/O.
ContentPlan planContent(const Request& request, std::uint64_t size, std::time_t modTime);

// Serves an open file (streamed, never read whole) with the given Content-Type. `file` stays the caller's.
void serveFile(ResponseWriter& w, const Request& r, platform::File& file, std::uint64_t size,
               std::time_t modTime, std::string_view contentType);
// Serves bytes held in memory.
void serveBytes(ResponseWriter& w, const Request& r, std::string_view content, std::time_t modTime,
                std::string_view contentType);

// The moment of an HTTP date (IMF-fixdate, RFC 850 and asctime forms); -1 when invalid. Dates are written
// by platform::httpDate.
std::time_t parseHTTPDate(std::string_view text);

} // namespace vt::http
