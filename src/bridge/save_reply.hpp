#pragma once
// How /native/save answers. A caller that asks as every caller always has gets one JSON reply when the
// save ends. A page that sends "Accept: application/x-ndjson" may get, once the download has begun, a
// stream of JSON lines instead: progress lines {"received":N,"total":M} ("total" only when the service
// states a length), then the same reply object a plain caller gets, as the last line. Such a save is
// bound to its connection: when the page goes away (its user cancelled, or closed it), the save stops.
#include "bridge/save_track.hpp"
#include "http/message.hpp"
#include "text/json_wire.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vt::bridge {

class SaveReply : public SaveSink {
  public:
    static constexpr std::string_view streamType = "application/x-ndjson";

    SaveReply(http::ResponseWriter& w, const http::Request& r);

    // Whether anybody still waits for this save: a plain caller always does (its save runs to the end
    // whatever happens to its connection); a streamed one while its connection is open.
    bool wanted() override;
    bool mayStop() const override { return streamed_; }
    // The body's bytes so far and the length the service stated; sent as a line when streamed, at once
    // for the first and then at most every progressInterval.
    void progress(std::int64_t received, std::optional<std::int64_t> total) override;
    // The save's end: the reply a plain caller gets, or the stream's last line once lines have gone out.
    void finish(int status, const text::Json& value) override;

    static constexpr std::chrono::milliseconds progressInterval{100};

  private:
    http::ResponseWriter& w_;
    bool streamed_;
    bool lines_ = false; // the stream's head and first line have gone out
    bool gone_ = false;
    std::int64_t lastReceived_ = -1;
    std::chrono::steady_clock::time_point lastLine_{};
    std::chrono::steady_clock::time_point lastAsked_{};
};

} // namespace vt::bridge
