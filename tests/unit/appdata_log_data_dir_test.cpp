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

// Whatever a message holds, the log shows it as one line of printable text: controls become escapes
// that say which they were, and readable text stays as it is.
TEST(Log, EveryMessageIsEscapedToOnePrintableLine) {
    struct Case {
        std::string message;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"saved track 36 -> /music/Glass-36.mp3 (1234 bytes)",
         "saved track 36 -> /music/Glass-36.mp3 (1234 bytes)"},
        {"two\nlines", "two\\nlines"},
        {"carriage\rreturn\ttab", "carriage\\rreturn\\ttab"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul \0 inside", 12), "nul \\x00 inside"},
        {"bell\a, backspace\b, unit separator\x1f", "bell\\x07, backspace\\x08, unit separator\\x1f"},
        {"del\x7f", "del\\x7f"},
        {"C1: next line \xc2\x85, CSI \xc2\x9b[31m", "C1: next line \\u0085, CSI \\u009b[31m"},
        {"line \xe2\x80\xa8 and paragraph \xe2\x80\xa9 separators",
         "line \\u2028 and paragraph \\u2029 separators"},
        {"bidi \xe2\x80\xaa \xe2\x80\xae \xe2\x81\xa6 \xe2\x81\xa9", "bidi \\u202a \\u202e \\u2066 \\u2069"},
        {"not UTF-8: \xff\xfe, a lone \x9b, cut short \xe6\x97",
         "not UTF-8: \\xff\\xfe, a lone \\x9b, cut short \\xe6\\x97"},
        {"日本語 Ünïcødé 🎵 \xc2\xa0 \xe2\x80\xaf", "日本語 Ünïcødé 🎵 \xc2\xa0 \xe2\x80\xaf"},
        {"C:\\Users\\me\\Music\\a.mp3", "C:\\Users\\me\\Music\\a.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vt::appdata::escapeLogMessage(c.message), c.logged) << c.message;

    TestFolders home;
    std::string path = home.dir().file("test.log");
    ASSERT_TRUE(vt::appdata::openLogFile(path));
    for (const Case& c : cases)
        vt::appdata::logLine(c.message);
    vt::appdata::logf("saved track {} -> {} ({} bytes)", 7, "/music/Red\n\x1b[31mAlert-7.mp3", 99);
    vt::appdata::logLine("ends with its own line feed\n");
    vt::appdata::closeLogFile();
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.logged);
    expected.push_back("saved track 7 -> /music/Red\\n\\x1b[31mAlert-7.mp3 (99 bytes)");
    expected.push_back("ends with its own line feed");
    const std::string text = readFile(path);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> logged;
    const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_search(line.substr(0, 20), stamp, std::regex_constants::match_continuous))
            << line;
        logged.push_back(line.substr(std::min<std::size_t>(20, line.size())));
    }
    EXPECT_EQ(logged, expected);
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
