#pragma once
// Generation jobs: a queue with one worker. A job waits "queued" with its place in the queue, is
// "running" while its track is made (never shorter than the render time), then "done" with the new
// catalogue track, or "error" when the track could not be made.
#include "refservice/audio_store.hpp"
#include "refservice/catalogue.hpp"
#include "refservice/generate_request.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vt::refservice {

enum class JobStatus { Queued, Running, Done, Error };
std::string_view jobStatusText(JobStatus status);

struct JobState {
    JobStatus status = JobStatus::Queued;
    int queuePosition = 0; // 1-based place among the waiting jobs; 0 once it left the queue
    std::optional<Track> track;
    std::string error;
};

struct Submitted {
    std::string token; // empty when the job was refused
    int queuePosition = 0;
    std::string error; // why it was refused
};

constexpr std::size_t kMaxWaitingJobs = 200;
// Finished jobs are answered for this many later jobs, then forgotten.
constexpr std::size_t kKeptFinishedJobs = 5000;

class JobQueue {
  public:
    // `clock` tells the time of day for new tracks (Unix seconds).
    JobQueue(Catalogue& catalogue, AudioStore& audio, std::chrono::milliseconds renderTime,
             std::function<std::int64_t()> clock);
    // Stops the worker; a job being made is left unfinished.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Refused when kMaxWaitingJobs are already waiting, or no token could be made.
    Submitted submit(GenerateRequest request);
    std::optional<JobState> state(const std::string& token) const;
    // Jobs waiting for the worker (the running one not counted).
    int waiting() const;

  private:
    struct Job {
        GenerateRequest request;
        JobStatus status = JobStatus::Queued;
        std::optional<Track> track;
        std::string error;
    };
    void work();
    void make(const std::string& token, const GenerateRequest& request);

    Catalogue& catalogue_;
    AudioStore& audio_;
    std::chrono::milliseconds renderTime_;
    std::function<std::int64_t()> clock_;

    mutable std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, Job> jobs_;
    std::deque<std::string> waiting_;
    std::deque<std::string> finished_;
    std::thread worker_;
};

} // namespace vt::refservice
