// The data folder's lock: one holder at a time, free again once the holder is gone, never passed on to a
// program the holder starts.
#include "platform/instance_lock.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vt::platform::InstanceLock;

namespace {

TEST(InstanceLock, OneHolderAtATimeAndFreeOnceReleased) {
    vt::test::TempDir dir;
    const std::string path = dir.file("veltrino.lock");
    {
        InstanceLock first = InstanceLock::tryAcquire(path);
        ASSERT_EQ(first.outcome(), InstanceLock::Outcome::acquired) << first.error();
        // A lock belongs to its open file, so a second attempt conflicts even within one process.
        InstanceLock second = InstanceLock::tryAcquire(path);
        EXPECT_EQ(second.outcome(), InstanceLock::Outcome::taken);
        EXPECT_FALSE(second.held());

        InstanceLock moved = std::move(first);
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(first.held());
        EXPECT_EQ(InstanceLock::tryAcquire(path).outcome(), InstanceLock::Outcome::taken);
    }
    EXPECT_TRUE(InstanceLock::tryAcquire(path).held());
}

TEST(InstanceLock, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    vt::test::TempDir dir;
    const std::string path = dir.file("veltrino.lock");
    auto lock = std::make_unique<InstanceLock>(InstanceLock::tryAcquire(path));
    ASSERT_TRUE(lock->held()) << lock->error();
    // The pipe closes in the child when it has started the other program: only then is the test fair.
    int started[2];
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(started[1]);
    char byte;
    EXPECT_EQ(read(started[0], &byte, 1), 0);
    close(started[0]);
    lock.reset();
    InstanceLock next = InstanceLock::tryAcquire(path);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(next.held()) << "the started program still holds the lock";
}

TEST(InstanceLock, ALockFileThatCannotBeMadeFailsWithTheSystemsReason) {
    vt::test::TempDir dir;
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("missing/veltrino.lock"),
         "open " + dir.file("missing/veltrino.lock") + ": no such file or directory"},
        {dir.file("file/veltrino.lock"), "open " + dir.file("file/veltrino.lock") + ": not a directory"},
    };
    vt::test::writeFile(dir.file("file"), "in the way");
    for (const auto& c : cases) {
        InstanceLock lock = InstanceLock::tryAcquire(c.path);
        EXPECT_EQ(lock.outcome(), InstanceLock::Outcome::failed) << c.path;
        EXPECT_EQ(lock.error(), c.error);
    }
}

TEST(InstanceLock, AReadOnlyLockFileStillLocks) {
    vt::test::TempDir dir;
    const std::string path = dir.file("veltrino.lock");
    vt::test::writeFile(path, "");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    InstanceLock first = InstanceLock::tryAcquire(path);
    EXPECT_TRUE(first.held()) << first.error();
    EXPECT_EQ(InstanceLock::tryAcquire(path).outcome(), InstanceLock::Outcome::taken);
}

} // namespace
