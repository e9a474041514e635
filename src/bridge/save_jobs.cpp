/*
 * Runs saves on up to three worker threads and keeps one job per track id. submit() puts a job in
 * the map and its id in the queue; a worker takes the id, runs the save outside the lock, and a
 * Follower carries the save's reports back into the job. Changes go through touch(), whose rising
 * mark lets a reader call changesSince(), keep the mark it got and wait for a higher one. lock_
 * guards the map, queue and marks and is not recursive, so code holding it must not call the
 * public methods.
 */
#include "bridge/save_jobs.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace vt::bridge {

using Clock = std::chrono::steady_clock;

struct SaveJobs::Job {
    SaveOrder order;
    std::string state = "waiting";
    std::int64_t received = 0;
    std::optional<std::int64_t> total;
    int attempt = 0;  // the retry under way or waited for, 0 for the first request
    text::Json reply; // the save's reply once it ended ("path", "cached", "error")
    int status = 0;   // its status
    bool cancelled = false;
    std::uint64_t serial = 0; // tells this job from a later one of the same track
    std::uint64_t mark = 0;
    Clock::time_point lastProgress{};

    // A running job stays live after cancel() until its worker or finish() ends it, which is why
    // submit() also looks at cancelled.
    bool live() const { return state == "waiting" || state == "saving" || state == "retrying"; }

    text::Json view() const {
        text::Json v{{"id", order.id}, {"title", order.title}, {"state", state}, {"received", received}};
        if (total) v["total"] = *total;
        if (attempt > 0) v["attempt"] = attempt;
        if (state == "saved") {
            v["path"] = reply.value("path", "");
            v["cached"] = reply.value("cached", false);
        }
        if (state == "failed") {
            v["error"] = reply.value("error", "");
            v["status"] = status;
        }
        return v;
    }
};

// What a running job's save tells its job. A job cancelled and asked for again is a new job of the same
// track, which waits for the old save to leave its file; the old save then speaks to nothing.
class SaveJobs::Follower : public SaveSink {
  public:
    Follower(SaveJobs& jobs, const std::string& id, std::uint64_t serial)
        : jobs_(jobs), id_(id), serial_(serial) {}

    bool wanted() override {
        std::lock_guard hold(jobs_.lock_);
        const Job* j = job();
        return !jobs_.stopping_ && j && !j->cancelled;
    }
    void progress(std::int64_t received, std::optional<std::int64_t> total) override {
        std::lock_guard hold(jobs_.lock_);
        Job* j = job();
        if (!j) return;
        const auto now = Clock::now();
        // work() has already set "saving", so this holds only after a retry, and the return from
        // "retrying" goes out at once. Otherwise reports at 0, 40 and 110 ms mark the job at 0 and
        // 110; the one at 40 only updates the numbers.
        const bool first = j->state != "saving";
        j->state = "saving";
        j->received = received;
        j->total = total;
        if (first || now - j->lastProgress >= progressInterval) {
            j->lastProgress = now;
            jobs_.touch(*j);
        }
    }
    void retrying(int attempt, std::chrono::milliseconds) override {
        std::lock_guard hold(jobs_.lock_);
        Job* j = job();
        if (!j) return;
        j->state = "retrying";
        j->attempt = attempt;
        jobs_.touch(*j);
    }
    void finish(int status, const text::Json& value) override {
        std::lock_guard hold(jobs_.lock_);
        Job* j = job();
        if (!j) return;
        // A save that finishes despite a cancel still ends here as saved or failed, and work()
        // then leaves that state alone.
        j->state = status == 200 ? "saved" : "failed";
        j->status = status;
        j->reply = value;
        jobs_.touch(*j);
    }

  private:
    // Under lock_: this save's job, or none once a later job of the track took its place.
    Job* job() {
        auto found = jobs_.jobs_.find(id_);
        return found != jobs_.jobs_.end() && found->second.serial == serial_ ? &found->second : nullptr;
    }

    SaveJobs& jobs_;
    // Refers to work()'s own copy of the id, which outlives the follower.
    const std::string& id_;
    const std::uint64_t serial_;
};

SaveJobs::SaveJobs(Runner run) : run_(std::move(run)) {}

SaveJobs::~SaveJobs() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
        queued_.notify_all();
        changed_.notify_all();
    }
    // Joined without lock_: a running save's follower takes it in wanted(), which now answers
    // false, and the worker takes it again before it can leave.
    for (std::thread& worker : workers_)
        worker.join();
}

std::vector<text::Json> SaveJobs::submit(const std::vector<SaveOrder>& orders) {
    std::vector<text::Json> views;
    std::lock_guard hold(lock_);
    for (const SaveOrder& order : orders) {
        auto found = jobs_.find(order.id);
        if (found == jobs_.end() || !found->second.live() || found->second.cancelled) {
            Job job;
            job.order = order;
            job.serial = ++serials_;
            // Assigning over an ended or cancelled job reuses its map entry, so an old save still
            // running finds the entry but not its own serial, and can neither change the new job
            // nor end it.
            found = jobs_.insert_or_assign(order.id, std::move(job)).first;
            waiting_.push_back(order.id);
            touch(found->second);
        }
        views.push_back(found->second.view());
    }
    // Idle workers are not subtracted: with 1 worker and 1 waiting id the target is 2, with 3
    // workers and 5 waiting it stays 3.
    const std::size_t wanted = std::min(maxDownloads, waiting_.size() + workers_.size());
    while (workers_.size() < wanted)
        workers_.emplace_back([this] { work(); });
    queued_.notify_all();
    prune();
    return views;
}

bool SaveJobs::cancel(const std::string& id) {
    std::lock_guard hold(lock_);
    auto found = jobs_.find(id);
    if (found == jobs_.end() || !found->second.live()) return false;
    Job& job = found->second;
    job.cancelled = true;
    if (job.state == "waiting") {
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), id), waiting_.end());
        job.state = "cancelled";
        touch(job);
    }
    // One under way is told by its save's next question, and ends as "cancelled" once its partial file
    // is gone.
    return true;
}

std::size_t SaveJobs::cancelAll() {
    // cancel() takes lock_ itself, so the ids are gathered first and the lock released; a job that
    // ends in between is not counted.
    std::vector<std::string> live;
    {
        std::lock_guard hold(lock_);
        for (const auto& [id, job] : jobs_)
            if (job.live()) live.push_back(id);
    }
    std::size_t count = 0;
    for (const std::string& id : live)
        count += cancel(id) ? 1 : 0;
    return count;
}

SaveJobs::Changes SaveJobs::changesSince(std::uint64_t seen) {
    std::lock_guard hold(lock_);
    std::vector<const Job*> changed;
    for (const auto& [id, job] : jobs_)
        if (job.mark > seen) changed.push_back(&job);
    std::sort(changed.begin(), changed.end(), [](const Job* a, const Job* b) { return a->mark < b->mark; });
    Changes out;
    // Read under the same lock as the jobs, so a later change gets a higher mark and is found next
    // time. With seen 5 and jobs marked 4, 7 and 6, those marked 6 and 7 are given, in that order.
    out.mark = mark_;
    for (const Job* job : changed)
        out.jobs.push_back(job->view());
    return out;
}

void SaveJobs::waitForChange(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, limit, [&] { return mark_ > seen || stopping_; });
}

void SaveJobs::work() {
    std::unique_lock hold(lock_);
    for (;;) {
        queued_.wait(hold, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        const std::string id = waiting_.front();
        waiting_.pop_front();
        Job& job = jobs_.at(id);
        job.state = "saving";
        touch(job);
        // Copied because the map entry may be replaced or pruned once the lock is released.
        const SaveOrder order = job.order;
        const std::uint64_t serial = job.serial;
        hold.unlock();
        Follower follower(*this, id, serial);
        run_(order, follower);
        hold.lock();
        // A save that stopped without an end was cancelled; its partial file is gone by now.
        auto ended = jobs_.find(id);
        // Passes over a job that was pruned, replaced, or already ended by finish().
        if (ended != jobs_.end() && ended->second.serial == serial && ended->second.live()) {
            ended->second.state = "cancelled";
            touch(ended->second);
        }
        prune();
    }
}

void SaveJobs::touch(Job& job) {
    job.mark = ++mark_;
    changed_.notify_all();
}

void SaveJobs::prune() {
    std::size_t ended = 0;
    for (const auto& [id, job] : jobs_)
        ended += job.live() ? 0 : 1;
    // Live jobs are not dropped, so the map can hold more than endedKept; of 2003 ended jobs, the
    // three with the lowest marks go.
    while (ended > endedKept) {
        auto oldest = jobs_.end();
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (!it->second.live() && (oldest == jobs_.end() || it->second.mark < oldest->second.mark))
                oldest = it;
        jobs_.erase(oldest);
        --ended;
    }
}

} // namespace vt::bridge
