#pragma once
// Deadlines for request heads: a connection whose head is not in by its deadline has its socket's reading
// and writing ended (platform::interruptSocket), so the thread blocked reading it returns and the
// connection closes. One watcher thread for the whole server; a head that arrives in one piece, as
// nearly every one does, never arms a deadline.
#include "platform/sockets.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vt::http {

class HeadDeadlines {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts the watcher; throws std::system_error when the system gives no thread.
    HeadDeadlines();
    ~HeadDeadlines();
    HeadDeadlines(const HeadDeadlines&) = delete;
    HeadDeadlines& operator=(const HeadDeadlines&) = delete;

    // The socket is interrupted at `due` unless disarmed first.
    void arm(platform::SocketHandle socket, Clock::time_point due);
    // Ends the deadline armed with the same socket and time. True when it had already struck: the socket
    // has been interrupted. Once this returns the watcher never touches the socket again.
    bool disarm(platform::SocketHandle socket, Clock::time_point due);

  private:
    void watch();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::pair<Clock::time_point, platform::SocketHandle>> pending_; // earliest first
    std::set<platform::SocketHandle> struck_;                                // interrupted, not yet disarmed
    Clock::time_point sleepingUntil_ = Clock::time_point::max();             // when the watcher next looks
    bool stopping_ = false;
    std::thread watcher_;
};

} // namespace vt::http
