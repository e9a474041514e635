// Many threads using the library and the settings at once, as request threads of the bridge do: nothing
// added is lost, nothing removed comes back, and both files read back whole. Run it under the thread
// sanitizer build too.
#include "shell/data_dir.hpp"
#include "store/library.hpp"
#include "store/music_dir.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <thread>

namespace {

using vt::store::libEntry;

constexpr int threadCount = 8;
constexpr int opsPerThread = 24;

std::set<std::string> idsOf(const std::vector<libEntry>& entries) {
    std::set<std::string> ids;
    for (const auto& e : entries)
        ids.insert(e.ID);
    return ids;
}

TEST(StoreConcurrency, LibraryAndSettingsFromManyThreads) {
    vt::test::IsolatedHome home;
    vt::store::libResetForTest();
    vt::store::settingsResetForTest();

    std::latch start(threadCount);
    std::atomic<int> lostOwnEntry{0}, unexpectedVolume{0};
    std::vector<std::set<std::string>> kept(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::string previous;
            for (int i = 0; i < opsPerThread; ++i) {
                std::string id = std::to_string(t) + "-" + std::to_string(i);
                std::string path = home.dir().file("track-" + id + ".mp3");
                vt::test::writeFile(path, std::string(static_cast<std::size_t>(i + 1), 'x'));
                vt::store::libAdd(
                    {id, "Title " + id, "", "", path, i + 1, "2024-05-01T10:00:" + std::to_string(i)});
                kept[t].insert(id);
                if (!vt::store::libFind(id).second) ++lostOwnEntry;
                if (i % 3 == 2) { // every third step takes back the one before, with its file half the time
                    (void)vt::store::libRemove(previous, i % 2 == 0);
                    kept[t].erase(previous);
                }
                previous = id;
                vt::store::libList();

                vt::store::settingsSave(
                    {home.dir().file("music-" + std::to_string(t)), 10 * t + i % 10, i % 2 == 0, t % 2 == 0});
                auto s = vt::store::settingsGet();
                if (s.Volume < 0 || s.Volume > 100) ++unexpectedVolume;
                if (i % 8 == 0) vt::store::musicDir();
            }
        });
    }
    for (auto& th : threads)
        th.join();

    EXPECT_EQ(lostOwnEntry.load(), 0);
    EXPECT_EQ(unexpectedVolume.load(), 0);

    std::set<std::string> expected;
    for (const auto& ids : kept)
        expected.insert(ids.begin(), ids.end());
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(threadCount * (opsPerThread - opsPerThread / 3)));
    EXPECT_EQ(idsOf(vt::store::libList()), expected);

    // Both files hold the last state whole.
    vt::store::libResetForTest();
    EXPECT_EQ(idsOf(vt::store::libList()), expected);
    vt::store::settings inMemory = vt::store::settingsGet();
    vt::store::settingsResetForTest();
    vt::store::settings fromFile = vt::store::settingsGet();
    EXPECT_EQ(fromFile.SaveDir, inMemory.SaveDir);
    EXPECT_EQ(fromFile.Volume, inMemory.Volume);
    EXPECT_EQ(fromFile.AutoSave, inMemory.AutoSave);
    EXPECT_EQ(fromFile.CheckOnUp, inMemory.CheckOnUp);
    EXPECT_FALSE(std::filesystem::exists(vt::shell::libPath() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(vt::shell::settingsPath() + ".tmp"));

    vt::store::libResetForTest();
    vt::store::settingsResetForTest();
}

TEST(StoreConcurrency, FirstUseFromManyThreadsLoadsOnce) {
    vt::test::IsolatedHome home;
    vt::store::libResetForTest();
    vt::store::settingsResetForTest();
    std::string file = home.dir().file("a.mp3");
    vt::test::writeFile(file, "x");
    vt::store::libAdd({"a", "t", "", "", file, 1, "s"});
    vt::store::settingsSave({"", 42, true, false});
    vt::store::libResetForTest();
    vt::store::settingsResetForTest();

    std::latch start(threadCount);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (!vt::store::libFind("a").second) ++wrong;
            if (vt::store::settingsGet().Volume != 42) ++wrong;
            if (vt::store::libList().size() != 1) ++wrong;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    vt::store::libResetForTest();
    vt::store::settingsResetForTest();
}

} // namespace
