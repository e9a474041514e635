#include "refservice/job_queue.hpp"

#include "platform/random.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vt::refservice {

namespace {
std::optional<std::string> newToken() {
    unsigned char bytes[16];
    if (!platform::cryptoRandom(bytes, sizeof bytes)) return std::nullopt;
    std::string out;
    for (unsigned char b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}
} // namespace

std::string_view jobStatusText(JobStatus status) {
    switch (status) {
    case JobStatus::Queued:
        return "queued";
    case JobStatus::Running:
        return "running";
    case JobStatus::Done:
        return "done";
    case JobStatus::Error:
        return "error";
    }
    return "error";
}

JobQueue::JobQueue(Catalogue& catalogue, AudioStore& audio, std::chrono::milliseconds renderTime,
                   std::function<std::int64_t()> clock)
    : catalogue_(catalogue), audio_(audio), renderTime_(renderTime), clock_(std::move(clock)) {
    worker_ = std::thread([this] { work(); });
}

JobQueue::~JobQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

Submitted JobQueue::submit(GenerateRequest request) {
    auto token = newToken();
    if (!token) return {{}, 0, "no random source for a job token"};
    std::lock_guard lock(mu_);
    if (waiting_.size() >= kMaxWaitingJobs) return {{}, 0, "generation queue is full"};
    jobs_[*token] = Job{std::move(request)};
    waiting_.push_back(*token);
    wake_.notify_all();
    return {*token, static_cast<int>(waiting_.size()), {}};
}

std::optional<JobState> JobQueue::state(const std::string& token) const {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(token);
    if (it == jobs_.end()) return std::nullopt;
    JobState s;
    s.status = it->second.status;
    s.track = it->second.track;
    s.error = it->second.error;
    if (s.status == JobStatus::Queued) {
        auto place = std::find(waiting_.begin(), waiting_.end(), token);
        s.queuePosition = static_cast<int>(place - waiting_.begin()) + 1;
    }
    return s;
}

int JobQueue::waiting() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(waiting_.size());
}

void JobQueue::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        std::string token = waiting_.front();
        waiting_.pop_front();
        Job& job = jobs_.at(token);
        job.status = JobStatus::Running;
        GenerateRequest request = job.request;
        lock.unlock();
        make(token, request);
        lock.lock();
    }
}

void JobQueue::make(const std::string& token, const GenerateRequest& request) {
    const auto readyAt = std::chrono::steady_clock::now() + renderTime_;
    std::optional<Track> track;
    std::string error;
    try {
        Track t;
        t.id = catalogue_.reserveId();
        t.title = request.title;
        t.style = request.style;
        t.genre = request.genre;
        t.lyrics = request.lyrics;
        t.lang = request.lang;
        t.client = request.client;
        t.seconds = request.duration;
        audio_.render(t);
        track = t;
    } catch (const std::exception& e) {
        error = fmt::format("generation failed: {}", e.what());
    }

    std::unique_lock lock(mu_);
    // A job takes its render time even when the audio was quicker, as a real engine would.
    if (wake_.wait_until(lock, readyAt, [this] { return stopping_; })) return;
    if (track) {
        track->created = clock_();
        lock.unlock();
        try {
            catalogue_.add(*track);
        } catch (const std::exception&) {
            // Listed, but not yet on disk: the next write of the catalogue keeps it.
        }
        lock.lock();
    }
    Job& job = jobs_.at(token);
    job.track = track;
    job.error = error;
    job.status = track ? JobStatus::Done : JobStatus::Error;
    finished_.push_back(token);
    if (finished_.size() > kKeptFinishedJobs) {
        jobs_.erase(finished_.front());
        finished_.pop_front();
    }
}

} // namespace vt::refservice
