// Many threads using the library and the settings at once, as request threads of the bridge do: nothing
// added is lost, nothing removed comes back, and both files read back whole. Run it under the thread
// sanitizer build too.
#include "platform/folders.hpp"
#include "store/library.hpp"
#include "store/music_dir.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <set>
#include <thread>

namespace {

using vt::store::libEntry;

constexpr int threadCount = 8;
constexpr int opsPerThread = 24;

// A library and settings over a test's own data folder, made again as at the next start.
struct Stores {
    explicit Stores(const vt::test::TestFolders& folders)
        : libraryFile(vt::platform::joinPath(folders.dataFolder(), "library.json")),
          settingsFile(vt::platform::joinPath(folders.dataFolder(), "settings.json")) {}
    void restart() {
        library = std::make_unique<vt::store::Library>(libraryFile);
        settings = std::make_unique<vt::store::SettingsStore>(settingsFile);
    }
    const std::string libraryFile, settingsFile;
    std::unique_ptr<vt::store::Library> library = std::make_unique<vt::store::Library>(libraryFile);
    std::unique_ptr<vt::store::SettingsStore> settings =
        std::make_unique<vt::store::SettingsStore>(settingsFile);
};

std::set<std::string> idsOf(const std::vector<libEntry>& entries) {
    std::set<std::string> ids;
    for (const auto& e : entries)
        ids.insert(e.ID);
    return ids;
}

TEST(StoreConcurrency, LibraryAndSettingsFromManyThreads) {
    vt::test::TestFolders home;
    Stores stores(home);
    vt::store::Library& library = *stores.library;
    vt::store::SettingsStore& settings = *stores.settings;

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
                if (!library.libAdd(
                        {id, "Title " + id, "", "", path, i + 1, "2024-05-01T10:00:" + std::to_string(i)}))
                    ++lostOwnEntry;
                kept[t].insert(id);
                if (!library.libFind(id).second) ++lostOwnEntry;
                if (i % 3 == 2) { // every third step takes back the one before, with its file half the time
                    if (!library.libRemove(previous, i % 2 == 0).error.empty()) ++lostOwnEntry;
                    kept[t].erase(previous);
                }
                previous = id;
                library.libList();

                if (!settings.settingsSave({home.dir().file("music-" + std::to_string(t)), 10 * t + i % 10,
                                            i % 2 == 0, t % 2 == 0}))
                    ++unexpectedVolume;
                auto s = settings.settingsGet();
                if (s.Volume < 0 || s.Volume > 100) ++unexpectedVolume;
                if (i % 8 == 0) vt::store::musicDir(s.SaveDir, home.musicFolder(), home.dataFolder());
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
    EXPECT_EQ(idsOf(library.libList()), expected);
    vt::store::settings inMemory = settings.settingsGet();

    // Both files hold the last state whole.
    stores.restart();
    EXPECT_EQ(idsOf(stores.library->libList()), expected);
    vt::store::settings fromFile = stores.settings->settingsGet();
    EXPECT_EQ(fromFile.SaveDir, inMemory.SaveDir);
    EXPECT_EQ(fromFile.Volume, inMemory.Volume);
    EXPECT_EQ(fromFile.AutoSave, inMemory.AutoSave);
    EXPECT_EQ(fromFile.CheckOnUp, inMemory.CheckOnUp);
    EXPECT_FALSE(std::filesystem::exists(stores.libraryFile + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(stores.settingsFile + ".tmp"));
}

TEST(StoreConcurrency, FirstUseFromManyThreadsLoadsOnce) {
    vt::test::TestFolders home;
    Stores stores(home);
    std::string file = home.dir().file("a.mp3");
    vt::test::writeFile(file, "x");
    ASSERT_EQ(stores.library->libAdd({"a", "t", "", "", file, 1, "s"}).error(), "");
    ASSERT_EQ(stores.settings->settingsSave({"", 42, true, false}).error(), "");
    stores.restart();

    std::latch start(threadCount);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (!stores.library->libFind("a").second) ++wrong;
            if (stores.settings->settingsGet().Volume != 42) ++wrong;
            if (stores.library->libList().size() != 1) ++wrong;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
