// A start that finds its data folder owned by a running copy: what it claims, what it tells, what it
// gives back.
#include "appdata/log.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "shell/fatal.hpp"
#include "shell/single_instance.hpp"
#include "support/test_support.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using vt::shell::applicationIdFor;
using vt::shell::claimDataFolder;

namespace {

// A bus name element: letters, digits and "_" only, and no digit first.
bool validBusName(const std::string& id) {
    if (id.empty() || id.size() > 255) return false;
    int elements = 1;
    bool elementStart = true;
    for (char c : id) {
        if (c == '.') {
            if (elementStart) return false;
            ++elements;
            elementStart = true;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        if (elementStart && std::isdigit(static_cast<unsigned char>(c))) return false;
        elementStart = false;
    }
    return !elementStart && elements >= 2;
}

TEST(ApplicationId, OneFolderHowEverSpelledGivesOneIdAndTwoFoldersTwo) {
    vt::test::TempDir dir;
    const std::string folder = dir.file("config/Veltrino");
    fs::create_directories(folder);
    fs::create_directories(dir.file("other/Veltrino"));
    std::vector<std::string> spellings = {folder + "/", dir.file("config/./Veltrino"),
                                          dir.file("config/../config/Veltrino")};
#ifndef _WIN32
    // (On Windows a folder link needs a privilege the user rarely has.)
    fs::create_directory_symlink(folder, dir.file("link"));
    spellings.push_back(dir.file("link"));
#endif
    const std::string id = applicationIdFor(folder);
    EXPECT_TRUE(validBusName(id)) << id;
    EXPECT_EQ(id.rfind("app.veltrino.Veltrino.", 0), 0u) << id;
    for (const std::string& spelling : spellings)
        EXPECT_EQ(applicationIdFor(spelling), id) << spelling;

    std::set<std::string> ids;
    for (const std::string& other :
         {folder, dir.file("other/Veltrino"), dir.file("config"), std::string(300, 'x'), std::string("/")})
        ids.insert(applicationIdFor(other));
    EXPECT_EQ(ids.size(), 5u);
    for (const std::string& each : ids)
        EXPECT_TRUE(validBusName(each)) << each;
}

std::string withCase(std::string text, int (*change)(int)) {
    for (char& c : text)
        c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return text;
}

// Windows compares names without regard to case, so "C:\Users\A\AppData" and "c:\users\a\appdata" are one
// folder and must meet; on Linux they are two folders and must not.
TEST(ApplicationId, LetterCaseMakesAnotherFolderOnLinuxOnly) {
    vt::test::TempDir dir;
    const std::string folder = dir.file("Config/Veltrino");
    fs::create_directories(folder);
    const std::string upper = withCase(folder, std::toupper);
    const std::string lower = withCase(folder, std::tolower);
    for (const std::string& spelling : {upper, lower}) {
#ifdef _WIN32
        EXPECT_EQ(applicationIdFor(spelling), applicationIdFor(folder)) << spelling;
#else
        fs::create_directories(spelling);
        EXPECT_NE(applicationIdFor(spelling), applicationIdFor(folder)) << spelling;
#endif
    }
}

#ifdef _WIN32
// Letters beyond ASCII fold too, the way the file system compares them; a folder not yet made as well.
TEST(ApplicationId, WindowsFoldsLettersBeyondAsciiInFoldersMadeOrNot) {
    vt::test::TempDir dir;
    const std::string made = dir.file("\xc3\x84rger \xce\xa9mega"); // "Ärger Ωmega"
    ASSERT_TRUE(vt::platform::makeFolders(made));
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {made, dir.file("\xc3\xa4RGER \xcf\x89MEGA")}, // "äRGER ωMEGA"
        {dir.file("Not Yet\\\xc3\x89t\xc3\xa9"), dir.file("not yet\\\xc3\xa9T\xc3\x89")},
    };
    for (const auto& [one, other] : spellings)
        EXPECT_EQ(applicationIdFor(one), applicationIdFor(other)) << other;
}
#endif

TEST(ClaimDataFolder, TheSecondClaimFindsTheFolderOwnedAndAnotherFolderIsFree) {
    vt::test::TempDir dir;
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    auto first = claimDataFolder(dir.file("a"));
    EXPECT_TRUE(first.lock.held()) << first.lock.error();
    EXPECT_FALSE(first.ownedElsewhere());
    auto second = claimDataFolder(dir.file("a"));
    EXPECT_TRUE(second.ownedElsewhere());
    EXPECT_EQ(second.applicationId, first.applicationId);
    auto other = claimDataFolder(dir.file("b"));
    EXPECT_TRUE(other.lock.held());
    EXPECT_NE(other.applicationId, first.applicationId);
}

TEST(ClaimDataFolder, AFolderThatCannotBeLockedIsLoggedAndNotTakenForOwned) {
    vt::test::TempDir dir;
    std::string log = dir.file("test.log");
    ASSERT_TRUE(vt::appdata::openLogFile(log));
    auto claim = claimDataFolder(dir.file("missing"));
    vt::appdata::closeLogFile();
    EXPECT_FALSE(claim.ownedElsewhere());
    EXPECT_FALSE(claim.lock.held());
    EXPECT_NE(
        vt::test::readFile(log).find(" data folder not locked, another copy could use it too: open " +
                                     vt::platform::joinPath(dir.file("missing"), "veltrino.lock") + ": " +
                                     vt::test::systemErrorText(vt::test::SystemError::missingFolder) + "\n"),
        std::string::npos)
        << vt::test::readFile(log);
}

TEST(DeferToRunningCopy, WithoutAWindowItSaysSoOnStandardErrorAndInTheLogAndGivesOne) {
    vt::test::TempDir dir;
    auto first = claimDataFolder(dir.path());
    auto second = claimDataFolder(dir.path());
    ASSERT_TRUE(second.ownedElsewhere());
    std::string log = dir.file("test.log");
    ASSERT_TRUE(vt::appdata::openLogFile(log));
    testing::internal::CaptureStderr();
    int status = vt::shell::deferToRunningCopy(second, true);
    std::string stderrText = testing::internal::GetCapturedStderr();
    vt::appdata::closeLogFile();
    const std::string message = "Veltrino is already running with the data folder " + dir.path();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(stderrText, message + "\n");
    EXPECT_NE(vt::test::readFile(log).find(" " + message + "\n"), std::string::npos)
        << vt::test::readFile(log);
}

} // namespace
