// The data folder's lock: one holder at a time, free again once the holder is gone, never passed on to a
// program the holder starts.
#include "platform/instance_lock.hpp"
#include "support/inheriting_child.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using vt::platform::InstanceLock;
using vt::test::SystemError;
using vt::test::systemErrorText;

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
    {
        vt::test::InheritingChild child;
        lock.reset();
        InstanceLock next = InstanceLock::tryAcquire(path);
        EXPECT_TRUE(next.held()) << "the started program still holds the lock";
    }
}

TEST(InstanceLock, ALockFileThatCannotBeMadeFailsWithTheSystemsReason) {
    vt::test::TempDir dir;
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("missing/veltrino.lock"),
         "open " + dir.file("missing/veltrino.lock") + ": " + systemErrorText(SystemError::missingFolder)},
        {dir.file("file/veltrino.lock"),
         "open " + dir.file("file/veltrino.lock") + ": " + systemErrorText(SystemError::notAFolder)},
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
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
    InstanceLock first = InstanceLock::tryAcquire(path);
    EXPECT_TRUE(first.held()) << first.error();
    EXPECT_EQ(InstanceLock::tryAcquire(path).outcome(), InstanceLock::Outcome::taken);
}

} // namespace
