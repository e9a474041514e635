#pragma once
// Threads that run to their own end, such as one per connection. Each is joined once it has ended, never
// detached: MinGW's pthreads can hand a detached thread's record to a new thread before the old one has
// quite finished, and the new thread then never runs its work (or runs on the other's data). Under Wine
// on a busy machine that lost about one thread in a few thousand, and with it a connection left
// unanswered for good.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::platform {

class ThreadGroup {
  public:
    ThreadGroup() = default;
    // Waits for every thread still running.
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs the work on a thread of its own, after joining those that have ended. Throws std::system_error
    // when the system gives no thread, as std::thread does.
    void start(std::function<void()> work);
    // Returns once every thread started so far has ended and been joined.
    void joinAll();
    // Threads not yet joined: those running and those ended since the last start or joinAll.
    std::size_t size();

  private:
    void joinEnded();

    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<std::thread> running_;
    std::vector<std::thread> finished_;
};

} // namespace vt::platform
