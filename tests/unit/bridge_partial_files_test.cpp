// The partial files a killed run left: which names are ours, and the sweep that removes only those.
#include "bridge/file_name.hpp"
#include "bridge/partial_files.hpp"
#include "platform/folders.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vt::bridge::isPartialFileName;
using vt::test::fromUtf8;

TEST(PartialFileNames, AreOnlyThoseASaveGives) {
    const std::string cutStem = std::string(59, 'a') + "-"; // a 60-byte cut may end in "-"
    for (const std::string& ours : std::vector<std::string>{
             "Night-Drive-42.mp3.part", "track-42-42.mp3.part", "Song-a-b.mp3.part",
             "ACDC-Back-in-Black-9.mp3.part", "Song-x#y%z.mp3.part", cutStem + "-36.mp3.part",
             std::string(59, 'a') + ".-1.mp3.part", "\xE6\x97\xA5\xE6\x9C\xAC-5.mp3.part"}) {
        EXPECT_TRUE(isPartialFileName(ours)) << ours;
    }
    for (const std::string& theirs : std::vector<std::string>{
             "Night-Drive-42.mp3", "notes.part", "holiday.mp4.part", "Song-42.MP3.part",
             "Song-42.mp3.part.bak", "Night Drive-42.mp3.part", "-42.mp3.part", "Song-.mp3.part",
             "Song42.mp3.part", ".mp3.part", "-Song-42.mp3.part", "Song-4:2.mp3.part", "library.json.tmp",
             "Night-Drive-42.mp3.part.part", std::string(61, 'a') + "-1.mp3.part", "Tab\tSong-3.mp3.part"}) {
        EXPECT_FALSE(isPartialFileName(theirs)) << testing::PrintToString(theirs);
    }
}

TEST(PartialFileNames, EveryStemASaveMakesIsOneOfOurs) {
    for (const std::string& title :
         {std::string("Night Drive"), std::string(59, 'a') + " b", std::string(59, 'a') + ".b",
          std::string(200, 'x'), std::string("???"), std::string("a") + std::string(20 * 3, '\x61'),
          std::string("Zo\xC3\xAB")}) {
        const std::string stem = vt::bridge::safeFileName(title);
        EXPECT_TRUE(vt::bridge::isSafeFileName(stem)) << stem;
        EXPECT_TRUE(isPartialFileName(stem + "-42.mp3.part")) << stem;
    }
}

class SweepTest : public ::testing::Test {
  protected:
    // A file last changed `ageSeconds` before `now`.
    void place(const std::string& name, int ageSeconds) {
        const std::string path = dir.file(name);
        vt::test::writeFile(path, "partial audio");
        fs::last_write_time(fromUtf8(path),
                            fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(fromUtf8(dir.path())))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    vt::test::TempDir dir;
    std::time_t now = std::time(nullptr);
};

TEST_F(SweepTest, RemovesOnlyOurOwnLeftoversNoLongerWritten) {
    place("Night-Drive-42.mp3.part", 3600);
    place("track-7-7.mp3.part", 600);
    place("Fresh-9.mp3.part", 5); // a browser's download in progress is named the same way
    place("Night-Drive-42.mp3", 3600);
    place("notes.part", 3600);
    place("Night Drive-42.mp3.part", 3600);
    place("library.json.tmp", 3600);
    fs::create_directories(fromUtf8(dir.file("Folder-1.mp3.part")));

    EXPECT_EQ(vt::bridge::removeLeftoverPartialFiles(dir.path(), now), 2u);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Folder-1.mp3.part", "Fresh-9.mp3.part", "Night Drive-42.mp3.part",
                                        "Night-Drive-42.mp3", "library.json.tmp", "notes.part"}));
    EXPECT_EQ(vt::bridge::removeLeftoverPartialFiles(dir.file("missing"), now), 0u);
}

#ifndef _WIN32
// A link under one of our names is not our file: neither it nor what it points to is removed.
TEST_F(SweepTest, LeavesALinkAndWhatItPointsTo) {
    vt::test::TempDir elsewhere;
    const std::string target = elsewhere.file("precious.mp3");
    vt::test::writeFile(target, "keep");
    fs::create_symlink(target, dir.file("Link-5.mp3.part"));
    fs::last_write_time(fromUtf8(target), fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(vt::bridge::removeLeftoverPartialFiles(dir.path(), now), 0u);
    EXPECT_TRUE(fs::is_symlink(dir.file("Link-5.mp3.part")));
    EXPECT_EQ(vt::test::readFile(target), "keep");
}
#endif

} // namespace
