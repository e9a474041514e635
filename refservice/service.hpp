#pragma once
// The whole service behind one handler: the data folder's catalogue and audio, the generation queue and
// the check-ins, answered by the route table.
#include "http/message.hpp"
#include "http/router.hpp"
#include "refservice/audio_store.hpp"
#include "refservice/catalogue.hpp"
#include "refservice/checkins.hpp"
#include "refservice/job_queue.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::refservice {

struct ServiceConfig {
    std::string dataDir;
    std::string baseURL; // "http://127.0.0.1:PORT", where the stream addresses point
    std::chrono::milliseconds renderTime{8000};
    // Bytes per second that a whole-file download (/dl/) is sent at, so a client's progress can be
    // watched; 0: as fast as the connection goes.
    int downloadRate = 0;
    // Faults of a real network and service, for the client's tests: /dl/ without ranges, a /dl/ reply
    // from the first byte cut after this many bytes (0: never), and tracks whose /dl/ answers 500.
    bool downloadRanges = true;
    std::int64_t cutDownloadsAfter = 0;
    std::vector<std::int64_t> refusedDownloads;
    std::string latest, url, notes; // the check-in's answer
    // Where the service's log lines go; none when empty.
    std::function<void(std::string_view)> say;
    // Unix time for new tracks and check-ins; the system clock when empty.
    std::function<std::int64_t()> clock;
};

class Service {
  public:
    // Creates the data folder and loads (or seeds) the catalogue. Throws std::runtime_error when the
    // data folder cannot be used.
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Answers one request; an exception from a handler becomes a 500 JSON error.
    void serve(http::ResponseWriter& w, http::Request& r);
    http::Handler handler() {
        return [this](http::ResponseWriter& w, http::Request& r) { serve(w, r); };
    }

    const ServiceConfig& config() const { return config_; }
    Catalogue& catalogue() { return *catalogue_; }
    AudioStore& audio() { return *audio_; }
    JobQueue& jobs() { return *jobs_; }
    CheckinLog& checkins() { return checkins_; }
    std::int64_t now() const { return config_.clock(); }
    void say(std::string_view line) const {
        if (config_.say) config_.say(line);
    }

  private:
    ServiceConfig config_;
    std::unique_ptr<AudioStore> audio_;
    std::unique_ptr<Catalogue> catalogue_;
    CheckinLog checkins_;
    std::unique_ptr<JobQueue> jobs_; // last: its worker uses the others
    http::Mux mux_;
};

} // namespace vt::refservice
