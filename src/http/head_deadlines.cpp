#include "http/head_deadlines.hpp"

namespace vt::http {

HeadDeadlines::HeadDeadlines() : watcher_([this] { watch(); }) {}

HeadDeadlines::~HeadDeadlines() {
    {
        std::lock_guard hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
}

void HeadDeadlines::arm(platform::SocketHandle socket, Clock::time_point due) {
    std::lock_guard hold(mutex_);
    pending_.emplace(due, socket);
    // The watcher wakes by itself at any deadline before this one; it is woken only for an earlier one,
    // which with one length for every deadline is the first after a quiet spell.
    if (due < sleepingUntil_) {
        sleepingUntil_ = due;
        changed_.notify_all();
    }
}

bool HeadDeadlines::disarm(platform::SocketHandle socket, Clock::time_point due) {
    std::lock_guard hold(mutex_);
    if (pending_.erase({due, socket}) > 0) return false;
    return struck_.erase(socket) > 0;
}

void HeadDeadlines::watch() {
    std::unique_lock hold(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        while (!pending_.empty() && pending_.begin()->first <= now) {
            const platform::SocketHandle socket = pending_.begin()->second;
            pending_.erase(pending_.begin());
            // Under the lock: the connection cannot disarm, and so cannot close the socket, meanwhile.
            platform::interruptSocket(socket);
            struck_.insert(socket);
        }
        if (pending_.empty()) {
            sleepingUntil_ = Clock::time_point::max();
            changed_.wait(hold);
        } else {
            sleepingUntil_ = pending_.begin()->first;
            changed_.wait_until(hold, sleepingUntil_);
        }
    }
}

} // namespace vt::http
