#pragma once
// The generation queue as the page last left it (queue.json in the data folder): each submitted job with
// its token, title, genre, when it was sent, its last state, its finished track, the description it was
// made from and whether it was saved, newest first, at most queueLimit of them. The page owns the list; the
// store keeps it across runs.
#include "platform/result.hpp"
#include "text/json_wire.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vt::store {

inline constexpr std::size_t queueLimit = 50;

struct queueRead {
    text::OrderedJson jobs = text::OrderedJson::array();
    bool setAside = false; // the file was unreadable and now lies beside as queue.json.bad
};

// Checks a page's list ({"jobs": [...]}) and gives it in the stored form, cut to the newest queueLimit
// jobs; fails with the reason when it is not such a list.
platform::Result<text::OrderedJson> decodeQueueBody(std::string_view text);

// One queue.json; a load that sets a file aside and a save that replaces it never interleave.
class JobQueue {
  public:
    explicit JobQueue(std::string file) : file_(std::move(file)) {}

    // The stored jobs; a file that is not a queue this program wrote is moved to "queue.json.bad" and the
    // queue starts empty.
    queueRead queueLoad();
    // Replaces the stored list (written whole, synced, renamed). Fails with the error's text.
    platform::Result<void> queueSave(const text::OrderedJson& jobs);

  private:
    const std::string file_;
    std::mutex lock_;
};

} // namespace vt::store
