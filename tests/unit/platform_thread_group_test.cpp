// The thread group runs every piece of work it is given, each exactly once, and joinAll returns only once
// all of it has ended. Many short threads in a row are the connection server's pattern, and the one in
// which detached threads went missing on Windows.
#include "platform/thread_group.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using vt::platform::ThreadGroup;

TEST(ThreadGroup, RunsEveryWorkOnceAmongManyShortThreadsInARow) {
    constexpr int count = 2000;
    std::atomic<int> runs{0};
    ThreadGroup group;
    for (int i = 0; i < count; ++i)
        group.start([&] { runs++; });
    group.joinAll();
    EXPECT_EQ(runs.load(), count);
    EXPECT_EQ(group.size(), 0u);
}

TEST(ThreadGroup, JoinAllWaitsForWorkStillRunning) {
    vt::test::Gate gate;
    std::atomic<bool> ended{false};
    ThreadGroup group;
    group.start([&] {
        EXPECT_TRUE(gate.wait());
        ended = true;
    });
    std::thread opener([&] { gate.open(); });
    group.joinAll();
    EXPECT_TRUE(ended.load());
    opener.join();
}

TEST(ThreadGroup, DestructionWaitsForItsThreads) {
    vt::test::Gate gate;
    std::atomic<int> ended{0};
    std::thread opener;
    {
        ThreadGroup group;
        for (int i = 0; i < 3; ++i)
            group.start([&] {
                EXPECT_TRUE(gate.wait());
                ended++;
            });
        opener = std::thread([&] { gate.open(); });
    }
    EXPECT_EQ(ended.load(), 3);
    opener.join();
}

} // namespace
