// Starting another program: every argument arrives as it was given (on Windows, through the quoting of
// one command line), nothing of ours is inherited, the start does not wait, and on Windows the program is
// found through PATH's absolute folders only.
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "support/argument_record.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using vt::test::ArgumentRecord;

class SpawnTest : public ::testing::Test {
  protected:
    vt::test::TempDir dir;
    ArgumentRecord record{dir.file("record")};
};

TEST_F(SpawnTest, EveryArgumentArrivesAsGiven) {
    const std::vector<std::vector<std::string>> cases = {
        {"plain"},
        {"C:\\Users\\Ann Lee\\Music\\Veltrino"},
        {"D:\\"},
        {"C:\\My Music\\"},
        {"C:\\My Music\\\\"},
        {"say \"hi\""},
        {"back\\\\\"slash and space"},
        {"ends in a quote\""},
        {""},
        {"tab\there"},
        {"日本語の曲 ♪ 🎵"},
        {"/home/ann/Music/Veltrino"},
        {"one two", "", "three\\", "\"", "four"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{ArgumentRecord::programPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(vt::platform::spawnDetached(argv)) << args.front();
        EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expected(args)) << args.front();
        record.clear();
    }
}

// The test's own handle or descriptor to a file, made inheritable: what a careless start passes on.
class InheritableFile {
  public:
    explicit InheritableFile(const std::string& path) {
        vt::test::writeFile(path, "watched");
#ifdef _WIN32
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        handle_ = CreateFileW(vt::test::fromUtf8(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        number_ = std::to_string(reinterpret_cast<std::uintptr_t>(handle_));
#else
        fd_ = open(path.c_str(), O_RDONLY); // no O_CLOEXEC: every exec would pass it on
        number_ = std::to_string(fd_);
#endif
    }
    ~InheritableFile() {
#ifdef _WIN32
        CloseHandle(handle_);
#else
        close(fd_);
#endif
    }
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;
    const std::string& number() const {
        return number_;
    }

  private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    std::string number_;
};

// Starts the recorder the careless way, every inheritable handle passed on, and waits for it.
void startInheriting(const std::string& program) {
#ifdef _WIN32
    std::wstring line = L"\"" + vt::test::fromUtf8(program).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
#else
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
#endif
}

TEST_F(SpawnTest, TheStartedProgramInheritsNothingOfOurs) {
    const std::string watchedPath = dir.file("watched");
    InheritableFile watched(watchedPath);
    vt::test::ScopedEnv file("VT_RECORD_WATCH_FILE", watchedPath.c_str());
    vt::test::ScopedEnv number("VT_RECORD_WATCH_HANDLE", watched.number().c_str());

    // The recorder does see an inherited handle when it gets one.
    startInheriting(ArgumentRecord::programPath());
    EXPECT_EQ(record.waitForRecord(), "args:\n" + ArgumentRecord::shellLine({}) + "watched: inherited\n");
    record.clear();

    ASSERT_TRUE(vt::platform::spawnDetached({ArgumentRecord::programPath()}));
    EXPECT_EQ(record.waitForRecord(), "args:\n" + ArgumentRecord::shellLine({}) + "watched: not inherited\n");
}

TEST_F(SpawnTest, TheStartReturnsWhileTheProgramRuns) {
    const std::string release = dir.file("release");
    vt::test::ScopedEnv hold("VT_RECORD_HOLD", release.c_str());

    ASSERT_TRUE(vt::platform::spawnDetached({ArgumentRecord::programPath(), "held"}));
    EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expected({"held"}));
    // The program waits for the release file, so it is still running: a start that waited for it would
    // have returned only after it ended.
    EXPECT_FALSE(record.ended());
    vt::test::writeFile(release, "");
    EXPECT_TRUE(record.waitForEnd());
}

// An argument holding a NUL would reach the program cut short: nothing is started.
TEST_F(SpawnTest, AnArgumentHoldingANulStartsNothing) {
    EXPECT_FALSE(vt::platform::spawnDetached({ArgumentRecord::programPath(), std::string("a\0b", 3)}));
    EXPECT_FALSE(vt::platform::spawnDetached({ArgumentRecord::programPath() + std::string(1, '\0') + "x"}));
    ASSERT_TRUE(vt::platform::spawnDetached({ArgumentRecord::programPath(), "after"}));
    EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expected({"after"})); // the first record is this one
}

// The file manager only ever gets an existing folder named from the root: never text it could read as an
// option or an address, nor a place relative to wherever it runs.
TEST_F(SpawnTest, OnlyAnExistingAbsoluteFolderMayBeOpened) {
    const std::string folder = dir.file("Music"), file = dir.file("track.mp3");
    fs::create_directories(vt::test::fromUtf8(folder));
    vt::test::writeFile(file, "mp3");
    EXPECT_EQ(vt::platform::folderOpenFault(folder), "");
    EXPECT_EQ(vt::platform::folderOpenFault(vt::platform::joinPath(folder, "")), "");
    struct Case {
        std::string path, reason;
    };
    const Case refused[] = {
        {"--help", "not an absolute path"},
        {"-a", "not an absolute path"},
        {"https://evil.example/x", "not an absolute path"},
        {"file:///etc", "not an absolute path"},
        {"Music", "not an absolute path"},
        {"", "not an absolute path"},
        {file, "not a folder"},
        {dir.file("missing"), "not a folder"},
        {folder + std::string(1, '\0') + "x", "the path holds a NUL character"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        const std::string fault = vt::platform::folderOpenFault(c.path);
        EXPECT_NE(fault.find(c.reason), std::string::npos) << fault;
        EXPECT_EQ(fault.rfind("open folder ", 0), 0u) << fault;
        EXPECT_FALSE(vt::platform::openFolder(c.path));
    }
}

TEST_F(SpawnTest, AProgramNotOnThePathIsNotStarted) {
    const std::string empty = dir.file("empty");
    fs::create_directories(empty);
    vt::test::ScopedEnv path("PATH", empty.c_str());
    EXPECT_FALSE(vt::platform::spawnDetached({"vt-no-such-program", "x"}));
}

#ifdef _WIN32
// Windows' own search looks in the program's folder and the current folder before PATH: a file dropped
// in either could stand in for the program meant. Only PATH's absolute folders count.
TEST_F(SpawnTest, OnWindowsOnlyThePathsAbsoluteFoldersAreSearched) {
    const std::string current = dir.file("current"), listed = dir.file("listed");
    fs::create_directories(current);
    fs::create_directories(listed);
    fs::copy_file(ArgumentRecord::programPath(), vt::platform::joinPath(current, "vt-recorder-copy.exe"));
    const fs::path before = fs::current_path();
    fs::current_path(current);
    {
        const std::string entries = ".;;current;" + listed;
        vt::test::ScopedEnv path("PATH", entries.c_str());
        EXPECT_FALSE(vt::platform::spawnDetached({"vt-recorder-copy", "from the current folder"}));
        fs::copy_file(ArgumentRecord::programPath(), vt::platform::joinPath(listed, "vt-recorder-copy.exe"));
        EXPECT_TRUE(vt::platform::spawnDetached({"vt-recorder-copy", "from PATH"}));
    }
    fs::current_path(before);
    EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expected({"from PATH"}));
}
#endif

} // namespace
