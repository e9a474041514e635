#include "bridge/save_reply.hpp"

#include "http/json_reply.hpp"
#include "text/text.hpp"

namespace vt::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// The socket is asked at most this often, however often the download's loop asks.
constexpr std::chrono::milliseconds peerCheckInterval{10};

} // namespace

SaveReply::SaveReply(http::ResponseWriter& w, const http::Request& r)
    : w_(w), streamed_(http::acceptsMediaType(r, streamType)) {}

bool SaveReply::wanted() {
    if (!streamed_ || gone_) return !gone_;
    const auto now = Clock::now();
    if (now - lastAsked_ < peerCheckInterval) return true;
    lastAsked_ = now;
    gone_ = w_.peerClosed();
    return !gone_;
}

void SaveReply::progress(std::int64_t received, std::optional<std::int64_t> total) {
    if (!streamed_ || gone_ || received == lastReceived_) return;
    const auto now = Clock::now();
    if (lines_ && now - lastLine_ < progressInterval) return;
    if (!lines_) {
        w_.header().set("Content-Type", std::string(streamType) + "; charset=utf-8");
        w_.header().set("Cache-Control", "no-store");
        w_.writeHeader(200);
        lines_ = true;
    }
    text::Json line{{"received", received}};
    if (total) line["total"] = *total;
    if (!w_.write(text::encodeJSON(line) + "\n") || !w_.flush()) gone_ = true;
    lastReceived_ = received;
    lastLine_ = now;
}

void SaveReply::finish(int status, const text::Json& value) {
    if (!lines_) {
        http::writeJSON(w_, status, value);
        return;
    }
    w_.write(text::encodeJSON(value) + "\n");
}

} // namespace vt::bridge
