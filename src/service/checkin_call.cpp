#include "service/checkin_call.hpp"

#include "http/client.hpp"
#include "service/product.hpp"

namespace vt::service {

namespace {
// More than any reply needs; what lies beyond is not read.
constexpr std::size_t replyLimit = 1 << 20;
} // namespace

CheckinReply postCheckin(const Remote& remote, const std::string& body) {
    http::ClientRequest request;
    request.method = "POST";
    request.url = remote.baseURL() + checkinPath;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent}};
    request.body = body;

    CheckinReply reply;
    http::ReplySink sink;
    sink.onHead = [](int status, const http::Headers&) { return status == 200; };
    sink.onData = [&reply](std::string_view data) {
        if (reply.body.size() + data.size() > replyLimit) {
            reply.body.append(data.substr(0, replyLimit - reply.body.size()));
            return false;
        }
        reply.body.append(data);
        return true;
    };
    http::ClientResult sent = remote.client().send(request, sink);
    reply.status = sent.status;
    reply.error = sent.error;
    if (reply.status == 0 && reply.error.empty()) reply.error = "no reply";
    return reply;
}

} // namespace vt::service
