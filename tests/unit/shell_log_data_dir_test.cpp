#include "shell/data_dir.hpp"
#include "shell/log.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using vt::test::IsolatedHome;
using vt::test::readFile;

namespace {

TEST(Log, LinesCarryDateAndTimeToTheSecondAndOneLineFeed) {
    IsolatedHome home;
    std::string path = home.dir().file("test.log");
    ASSERT_TRUE(vt::shell::openLogFile(path));
    vt::shell::logLine("first");
    vt::shell::logLine("second\n");
    vt::shell::logf("third {} {}", 1, "x");
    vt::shell::closeLogFile();
    std::string text = readFile(path);
    std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (first|second|third 1 x)\n)");
    std::string rest = text;
    int lines = 0;
    std::smatch m;
    while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
        rest = m.suffix();
        ++lines;
    }
    EXPECT_EQ(lines, 3) << text;
    EXPECT_TRUE(rest.empty()) << text;
}

TEST(Log, AppendsAndNeverTruncates) {
    IsolatedHome home;
    std::string path = home.dir().file("test.log");
    vt::test::writeFile(path, "earlier run\n");
    ASSERT_TRUE(vt::shell::openLogFile(path));
    vt::shell::logLine("later run");
    vt::shell::closeLogFile();
    std::string text = readFile(path);
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(text.find("later run\n"), std::string::npos);
}

TEST(Log, ConcurrentLinesNeverInterleave) {
    IsolatedHome home;
    std::string path = home.dir().file("test.log");
    ASSERT_TRUE(vt::shell::openLogFile(path));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                vt::shell::logLine(std::string(300, static_cast<char>('a' + t)));
        });
    for (auto& th : threads)
        th.join();
    vt::shell::closeLogFile();
    std::istringstream in(readFile(path));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        std::string msg = line.substr(20);
        ASSERT_EQ(msg.size(), 300u);
        EXPECT_EQ(msg.find_first_not_of(msg[0]), std::string::npos);
    }
    EXPECT_EQ(count, 1600);
}

TEST(Log, OpenFailsForAFolderThatDeniesWriting) {
    IsolatedHome home;
    EXPECT_FALSE(vt::shell::openLogFile(home.dir().file("no/such/folder/x.log")));
}

TEST(DataDir, IsTheConfigFoldersVeltrinoAndExistsAfterwards) {
    IsolatedHome home;
    std::string dir = vt::shell::dataDir();
    EXPECT_EQ(dir, home.config() + "/Veltrino");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(vt::shell::libPath(), dir + "/library.json");
    EXPECT_EQ(vt::shell::settingsPath(), dir + "/settings.json");
}

TEST(DataDir, WithoutConfigFolderUsesHomesConfig) {
    IsolatedHome home;
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(vt::shell::dataDir(), home.home() + "/.config/Veltrino");
}

TEST(DataDir, RelativeConfigFolderIsIgnored) {
    IsolatedHome home;
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(vt::shell::dataDir(), home.home() + "/.config/Veltrino");
}

TEST(DataDir, NoFoldersKnownGivesVeltrinoInTheWorkingDirectory) {
    IsolatedHome home;
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    auto old = fs::current_path();
    fs::current_path(home.dir().path());
    EXPECT_EQ(vt::shell::dataDir(), "Veltrino");
    EXPECT_TRUE(fs::is_directory(home.dir().file("Veltrino")));
    fs::current_path(old);
}

TEST(DataDir, APlainFileInTheWayGivesTheTemporaryFolder) {
    IsolatedHome home;
    vt::test::writeFile(home.config() + "/Veltrino", "not a folder");
    EXPECT_EQ(vt::shell::dataDir(), home.tmp());
    EXPECT_EQ(vt::shell::libPath(), home.tmp() + "/library.json");
}

TEST(DataDir, IsMadeWith0755WhateverAGroupWritableUmask) {
    IsolatedHome home;
    const std::string parent = home.config() + "/deep";
    setenv("XDG_CONFIG_HOME", parent.c_str(), 1);
    const mode_t old = ::umask(002);
    std::string dir = vt::shell::dataDir();
    ::umask(old);
    EXPECT_EQ(dir, parent + "/Veltrino");
    for (const std::string& made : {parent, dir}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << made;
    }
}

TEST(DataDir, IsMadeAgainWhenDeletedWhileRunning) {
    IsolatedHome home;
    std::string dir = vt::shell::dataDir();
    fs::remove_all(dir);
    EXPECT_EQ(vt::shell::dataDir(), dir);
    EXPECT_TRUE(fs::is_directory(dir));
}

} // namespace
