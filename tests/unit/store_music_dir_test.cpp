#include "platform/folders.hpp"
#include "shell/data_dir.hpp"
#include "store/music_dir.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using vt::platform::joinPath;

class MusicDirTest : public ::testing::Test {
  protected:
    vt::test::IsolatedHome home;
    void SetUp() override { vt::store::settingsResetForTest(); }
    void TearDown() override { vt::store::settingsResetForTest(); }
    void choose(const std::string& dir) { vt::store::settingsSave({dir, 100, false, true}); }
    std::string homeMusic() const { return joinPath(joinPath(home.home(), "Music"), "Veltrino"); }
};

TEST_F(MusicDirTest, ChosenFolderIsMadeAndGivenAsTyped) {
    std::string typed = home.dir().path() + "/a//b/../chosen/";
    choose(typed);
    EXPECT_EQ(vt::store::musicDir(), typed);
    EXPECT_TRUE(fs::is_directory(typed));
    EXPECT_FALSE(fs::exists(homeMusic()));
}

TEST_F(MusicDirTest, NoChoiceGivesHomeMusicVeltrino) {
    EXPECT_EQ(vt::store::musicDir(), homeMusic());
    EXPECT_TRUE(fs::is_directory(homeMusic()));
}

TEST_F(MusicDirTest, ChosenFolderBlockedByAFileFallsBackButStaysStored) {
    std::string blocker = home.dir().file("blocker");
    vt::test::writeFile(blocker, "x");
    for (const std::string& chosen : {blocker, joinPath(blocker, "below")}) {
        choose(chosen);
        EXPECT_EQ(vt::store::musicDir(), homeMusic()) << chosen;
        EXPECT_EQ(vt::store::settingsGet().SaveDir, chosen);
    }
}

TEST_F(MusicDirTest, WithoutAHomeFolderTheDataFolderServes) {
    vt::test::setEnv(vt::test::IsolatedHome::homeVariable, std::nullopt); // restored by IsolatedHome
    EXPECT_EQ(vt::store::musicDir(), vt::shell::dataDir());
}

TEST_F(MusicDirTest, HomeMusicBlockedTooGivesTheDataFolder) {
    std::string blocker = home.dir().file("blocker");
    vt::test::writeFile(blocker, "x");
    fs::create_directories(home.home());
    vt::test::writeFile(joinPath(home.home(), "Music"), "not a folder");
    choose(blocker);
    EXPECT_EQ(vt::store::musicDir(), vt::shell::dataDir());
}

} // namespace
