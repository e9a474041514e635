#include "appdata/data_dir.hpp"
#include "appdata/log.hpp"
#include "platform/folders.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using vt::platform::joinPath;
using vt::test::readFile;
using vt::test::TestFolders;

namespace {

TEST(Log, LinesCarryDateAndTimeToTheSecondAndOneLineFeed) {
    TestFolders home;
    std::string path = home.dir().file("test.log");
    ASSERT_TRUE(vt::appdata::openLogFile(path));
    vt::appdata::logLine("first");
    vt::appdata::logLine("second\n");
    vt::appdata::logf("third {} {}", 1, "x");
    vt::appdata::closeLogFile();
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
    TestFolders home;
    std::string path = home.dir().file("test.log");
    vt::test::writeFile(path, "earlier run\n");
    ASSERT_TRUE(vt::appdata::openLogFile(path));
    vt::appdata::logLine("later run");
    vt::appdata::closeLogFile();
    std::string text = readFile(path);
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(text.find("later run\n"), std::string::npos);
}

TEST(Log, ConcurrentLinesNeverInterleave) {
    TestFolders home;
    std::string path = home.dir().file("test.log");
    ASSERT_TRUE(vt::appdata::openLogFile(path));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                vt::appdata::logLine(std::string(300, static_cast<char>('a' + t)));
        });
    for (auto& th : threads)
        th.join();
    vt::appdata::closeLogFile();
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
    TestFolders home;
    EXPECT_FALSE(vt::appdata::openLogFile(home.dir().file("no/such/folder/x.log")));
}

TEST(DataDir, IsTheConfigFoldersVeltrinoAndExistsAfterwards) {
    vt::test::TestFolders home;
    std::string dir = vt::appdata::findDataFolder(home.config(), home.home());
    EXPECT_EQ(dir, joinPath(home.config(), "Veltrino"));
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(DataDir, WithoutConfigFolderUsesTheHomeFolder) {
    vt::test::TestFolders home;
    EXPECT_EQ(vt::appdata::findDataFolder("", home.home()), joinPath(home.home(), "Veltrino"));
    EXPECT_TRUE(fs::is_directory(joinPath(home.home(), "Veltrino")));
}

TEST(DataDir, NoFoldersKnownGivesVeltrinoInTheWorkingDirectory) {
    vt::test::TestFolders home;
    auto old = fs::current_path();
    fs::current_path(vt::test::fromUtf8(home.dir().path()));
    EXPECT_EQ(vt::appdata::findDataFolder("", ""), "Veltrino");
    EXPECT_TRUE(fs::is_directory(vt::test::fromUtf8(home.dir().file("Veltrino"))));
    fs::current_path(old);
}

TEST(DataDir, APlainFileInTheWayGivesTheTemporaryFolder) {
    vt::test::TestFolders home;
    vt::test::writeFile(joinPath(home.config(), "Veltrino"), "not a folder");
    EXPECT_EQ(vt::appdata::findDataFolder(home.config(), home.home()), vt::platform::tempDir());
}

TEST(DataDir, IsMadeWith0755WhateverAGroupWritableUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits: a Windows folder takes its parent's access rules";
#else
    vt::test::TestFolders home;
    const std::string parent = home.config() + "/deep";
    const mode_t old = ::umask(002);
    std::string dir = vt::appdata::findDataFolder(parent, "");
    ::umask(old);
    EXPECT_EQ(dir, parent + "/Veltrino");
    for (const std::string& made : {parent, dir}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << made;
    }
#endif
}

} // namespace
