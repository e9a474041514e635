#include "platform/thread_group.hpp"

#include <iterator>

namespace vt::platform {

ThreadGroup::~ThreadGroup() {
    joinAll();
}

void ThreadGroup::joinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard hold(mutex_);
        ended.swap(finished_);
    }
    for (std::thread& thread : ended)
        thread.join();
}

void ThreadGroup::start(std::function<void()> work) {
    joinEnded();
    std::lock_guard hold(mutex_);
    auto place = running_.emplace(running_.end());
    try {
        // The thread files itself as ended under the same lock, so never before its place is filled.
        *place = std::thread([this, place, work = std::move(work)] {
            work();
            std::lock_guard last(mutex_);
            finished_.push_back(std::move(*place));
            running_.erase(place);
            ended_.notify_all();
        });
    } catch (...) {
        running_.erase(place);
        throw;
    }
}

void ThreadGroup::joinAll() {
    for (;;) {
        joinEnded();
        std::unique_lock hold(mutex_);
        if (running_.empty() && finished_.empty()) return;
        ended_.wait(hold, [&] { return !finished_.empty(); });
    }
}

std::size_t ThreadGroup::size() {
    std::lock_guard hold(mutex_);
    return running_.size() + finished_.size();
}

} // namespace vt::platform
