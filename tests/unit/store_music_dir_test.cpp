#include "platform/folders.hpp"
#include "store/music_dir.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using vt::platform::joinPath;

class MusicDirTest : public ::testing::Test {
  protected:
    vt::test::TestFolders home;
    std::string homeMusic() const { return home.musicFolder(); }
    std::string data() const { return home.dataFolder(); }
    // A plain file, so no folder can be made at it or below it.
    std::string blocker() const {
        std::string path = home.dir().file("blocker");
        vt::test::writeFile(path, "x");
        return path;
    }
};

TEST_F(MusicDirTest, ChosenFolderIsMadeAndGivenAsTyped) {
    std::string typed = home.dir().path() + "/a//b/../chosen/";
    EXPECT_EQ(vt::store::musicDir(typed, homeMusic(), data()), typed);
    EXPECT_TRUE(fs::is_directory(typed));
    EXPECT_FALSE(fs::exists(homeMusic()));
}

TEST_F(MusicDirTest, NoChoiceGivesTheDefaultFolderMade) {
    EXPECT_EQ(vt::store::musicDir("", homeMusic(), data()), homeMusic());
    EXPECT_TRUE(fs::is_directory(homeMusic()));
}

TEST_F(MusicDirTest, ChosenFolderThatCannotBeMadeFallsBack) {
    const std::string blocked = blocker();
    for (const std::string& chosen : {blocked, joinPath(blocked, "below")})
        EXPECT_EQ(vt::store::musicDir(chosen, homeMusic(), data()), homeMusic()) << chosen;
}

TEST_F(MusicDirTest, WithoutADefaultFolderTheDataFolderServes) {
    EXPECT_EQ(vt::store::musicDir("", "", data()), data());
    EXPECT_EQ(vt::store::musicDir(blocker(), "", data()), data());
}

TEST_F(MusicDirTest, DefaultFolderBlockedTooGivesTheDataFolder) {
    fs::create_directories(home.home());
    vt::test::writeFile(joinPath(home.home(), "Music"), "not a folder");
    EXPECT_EQ(vt::store::musicDir(blocker(), homeMusic(), data()), data());
}

// The folder as it stands makes nothing: a chosen folder away (its drive unplugged) is still the one given,
// one that runs into a file gives way to the default, and so on down, as musicDir's rule does.
TEST_F(MusicDirTest, AsFoundGivesTheSameFolderWithoutMakingOne) {
    const std::string blocked = blocker();
    const std::string away = joinPath(joinPath(home.dir().file("drive"), "Music"), "Veltrino");
    struct Case {
        std::string chosen, defaultFolder, found;
    } cases[] = {
        {away, homeMusic(), away},
        {"", homeMusic(), homeMusic()},
        {blocked, homeMusic(), homeMusic()},
        {joinPath(blocked, "below"), homeMusic(), homeMusic()},
        {joinPath(blocked, "below"), joinPath(blocked, "too"), data()},
        {"", "", data()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vt::store::musicDirAsFound(c.chosen, c.defaultFolder, data()), c.found) << c.chosen;
        EXPECT_FALSE(fs::exists(home.dir().file("drive"))) << c.chosen;
        EXPECT_FALSE(fs::exists(homeMusic())) << c.chosen;
    }
    fs::create_directories(away);
    EXPECT_EQ(vt::store::musicDirAsFound(away, homeMusic(), data()), away);
}

} // namespace
