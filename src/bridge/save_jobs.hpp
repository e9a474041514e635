#pragma once
// The bridge's saves as jobs: queued in the order asked, a few downloading at once, each followed by its
// state ("waiting", "saving", "retrying", "saved", "failed", "cancelled"), which the page reads through one
// route however many there are (save_job_routes.cpp). A web engine opens six connections to one origin; a
// save that held one of them for its download would stall the page's other requests behind it.
#include "bridge/save_track.hpp"
#include "text/json_wire.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::bridge {

class SaveJobs {
  public:
    // Downloads at once. Three keep a service's link busy (a slow track does not hold up the others, one
    // stalled connection leaves two at work) while staying well clear of what a service takes as a
    // flood; more only split the same bandwidth, and each open download costs the service a connection.
    static constexpr std::size_t maxDownloads = 3;
    // Ended jobs remembered for a page that comes back; the oldest go first beyond this.
    static constexpr std::size_t endedKept = 2000;

    // `run` performs one save (saveTrack in the program, a stand-in in tests), on a worker's thread.
    using Runner = std::function<void(const SaveOrder& order, SaveSink& sink)>;
    explicit SaveJobs(Runner run);
    ~SaveJobs(); // cancels what runs, forgets what waits, and joins the workers
    SaveJobs(const SaveJobs&) = delete;
    SaveJobs& operator=(const SaveJobs&) = delete;

    // Queues each order whose track has no job waiting or under way (a second press is not a second
    // download; one pressed again after its cancel is a new job); gives each order's job as it now stands.
    std::vector<text::Json> submit(const std::vector<SaveOrder>& orders);
    // Cancels the track's job: one that waits ends at once, one under way within a transfer step. False
    // when the track has no job waiting or under way.
    bool cancel(const std::string& id);
    // Cancels every job waiting or under way; gives how many.
    std::size_t cancelAll();

    // The jobs changed since `seen` (every one remembered for 0), oldest change first, and the mark to
    // pass next time.
    struct Changes {
        std::vector<text::Json> jobs;
        std::uint64_t mark = 0;
    };
    Changes changesSince(std::uint64_t seen);
    // Returns once something changed after `seen`, or after `limit`.
    void waitForChange(std::uint64_t seen, std::chrono::milliseconds limit);

    // How often a running job's progress counts as a change: the page needs no more.
    static constexpr std::chrono::milliseconds progressInterval{100};

    struct Job;

  private:
    class Follower;
    void work();
    void touch(Job& job); // under lock_: marks the job changed and wakes the followers
    void prune();         // under lock_

    Runner run_;
    std::mutex lock_;
    std::condition_variable queued_;  // a job waits, or the bridge is stopping
    std::condition_variable changed_; // a job changed
    std::map<std::string, Job> jobs_; // by track id
    std::deque<std::string> waiting_; // track ids, in the order asked
    std::uint64_t mark_ = 0;
    std::uint64_t serials_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_; // started as jobs come, up to maxDownloads
};

} // namespace vt::bridge
