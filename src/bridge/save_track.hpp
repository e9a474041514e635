#pragma once
// One save of a catalogue track, from its id to the file on disk and its library entry, told to a sink as
// it goes. /native/save answers a page through it (save_reply.hpp); the bridge's save jobs follow it too
// (save_jobs.hpp).
#include "text/json_wire.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::bridge {

struct Bridge;

// What the page asks to save: the track's id and the fields that name its file and entry.
struct SaveOrder {
    std::string id;
    std::string title;
    std::string genre;
    std::string length;
};

// Who follows a save: told its progress, asked whether it is still wanted, and given its end once.
class SaveSink {
  public:
    virtual ~SaveSink() = default;
    // False once nobody waits for the save: it stops, its partial file goes and nothing is recorded.
    virtual bool wanted() = 0;
    // Whether wanted() can ever turn false; a save that never stops spares the transfer the asking.
    virtual bool mayStop() const { return true; }
    // The service's bytes so far and the length it stated, if any.
    virtual void progress(std::int64_t received, std::optional<std::int64_t> total) = 0;
    // A download cut short is to be asked for again after `wait`.
    virtual void retrying(int attempt, std::chrono::milliseconds wait) {
        (void)attempt;
        (void)wait;
    }
    // The end: the reply object of /native/save and its status.
    virtual void finish(int status, const text::Json& value) = 0;
    void error(int status, std::string_view text) {
        finish(status, text::Json{{"error", std::string(text)}});
    }
};

// The waits before each new request of a download the network cut short; none: it fails at once.
struct RetryPlan {
    std::vector<std::chrono::milliseconds> waits;
};

// Saves the track: answers from a file already on disk, else downloads it into a partial file (asking
// only for the missing bytes after a cut, when the service allows ranges), checks it, renames it into
// place and records it in the library. Ends with exactly one call of sink.finish, unless the sink stopped
// wanting it.
void saveTrack(Bridge& bridge, const SaveOrder& order, SaveSink& sink, const RetryPlan& retries = {});

} // namespace vt::bridge
