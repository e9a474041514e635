// The backend-independent half of the client: the checks a request must pass, and fetch (a whole reply,
// cut at a limit, built on the backend's streaming send).
#include "http/client_common.hpp"

#include "text/text.hpp"

#include <algorithm>

namespace vt::http {

namespace {

// CR or LF would end a header or request line early and start another; a NUL would cut the text
// short where it is passed on as a C string.
bool badFieldText(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

} // namespace

std::string requestFault(const ClientRequest& request) {
    for (const auto& [name, value] : request.headers) {
        // A colon inside the name would move the point where the name ends and the value begins.
        // An empty value passes.
        if (name.empty() || badFieldText(name) || badFieldText(value) || name.find(':') != std::string::npos)
            return "invalid header field " + name;
    }
    if (badFieldText(request.method) || request.method.empty() ||
        request.method.find(' ') != std::string::npos)
        return "invalid method " + request.method;
    return "";
}

bool hasHeader(const ClientRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& field) { return text::equalFold(field.first, name); });
}

bool sendsBody(const ClientRequest& request) {
    const std::string& m = request.method;
    // Tests whether a body is set, not its size, so a DELETE with an empty body counts. Methods
    // compare case-sensitively.
    return request.body || m == "POST" || m == "PUT" || m == "PATCH";
}

BufferedReply Client::fetch(const ClientRequest& request, std::size_t limit) {
    BufferedReply reply;
    ReplySink sink;
    sink.onHead = [&](int status, const Headers& headers) {
        reply.status = status;
        reply.headers = headers;
        return true;
    };
    sink.onData = [&](std::string_view data) {
        // Never underflows: reading stops once the body reaches the limit. With limit 10 and 8
        // bytes held, a 5-byte piece adds 2 and stops the transfer, leaving no error.
        const std::size_t room = limit - reply.body.size();
        reply.body.append(data.substr(0, room));
        return data.size() < room;
    };
    ClientResult result = send(request, sink);
    reply.error = result.error;
    if (result.status != 0) reply.status = result.status;
    return reply;
}

} // namespace vt::http
