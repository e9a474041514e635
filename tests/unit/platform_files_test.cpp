// The files facility where the systems differ: links followed when a path is described, read-only files
// of ours replaced and removed, a passing hold by another program waited out (and given up on, reported),
// and folders deeper than Windows' MAX_PATH. On Windows, what the backend asks of the system (the path's
// form, the attributes, how a path is opened) is also checked where Wine, more lenient than Windows,
// cannot show the difference.
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/instance_lock.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/file_rules_windows.hpp"
#include "platform/win32_text_windows.hpp"

#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using vt::platform::joinPath;
using vt::test::fromUtf8;
using vt::test::readFile;
using vt::test::writeFile;

// Makes a link at `link` to `target` through the system's own calls (the C++ library of the Windows build
// cannot): empty when the link is there, else why none was made. A folder link on Windows is a directory
// symbolic link where the account may make one, else a junction, which every account may make.
std::string makeLink(const std::string& target, const std::string& link, bool folder);

#ifdef _WIN32
std::string lastErrorText(const char* call) {
    return std::string(call) + ": " + vt::platform::errorText(static_cast<int>(GetLastError()));
}

// Whether `link` is a link of its own, not followed: Wine's CreateSymbolicLinkW answers success and
// makes nothing.
bool isLink(const std::string& link) {
    const DWORD attributes = GetFileAttributesW(fromUtf8(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The mount point's reparse data (the layout of the driver kit's REPARSE_DATA_BUFFER for that tag).
struct MountPointData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset, substituteLength, printOffset, printLength;
    WCHAR names[MAX_PATH * 2 + 8];
};

std::string makeJunction(const std::string& target, const std::string& link) {
    std::wstring printName = fs::absolute(fromUtf8(target)).make_preferred().wstring();
    const std::wstring substitute = L"\\??\\" + printName;
    if (substitute.size() + printName.size() + 2 > sizeof(MountPointData::names) / sizeof(WCHAR))
        return "target too long";
    if (!CreateDirectoryW(fromUtf8(link).c_str(), nullptr)) return lastErrorText("CreateDirectoryW");
    const HANDLE h = CreateFileW(fromUtf8(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastErrorText("CreateFileW");
    MountPointData data{};
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    data.printOffset = static_cast<WORD>(data.substituteLength + sizeof(WCHAR));
    data.printLength = static_cast<WORD>(printName.size() * sizeof(WCHAR));
    std::copy(substitute.begin(), substitute.end(), data.names);
    std::copy(printName.begin(), printName.end(), data.names + substitute.size() + 1);
    data.dataLength =
        static_cast<WORD>(4 * sizeof(WORD) + data.printOffset + data.printLength + sizeof(WCHAR));
    DWORD returned = 0;
    const BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength, nullptr, 0,
                                     &returned, nullptr);
    const std::string why = set ? "" : lastErrorText("FSCTL_SET_REPARSE_POINT");
    CloseHandle(h);
    if (!set) RemoveDirectoryW(fromUtf8(link).c_str());
    return why;
}

std::string makeLink(const std::string& target, const std::string& link, bool folder) {
    const DWORD flags =
        (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    std::string why = CreateSymbolicLinkW(fromUtf8(link).c_str(), fromUtf8(target).c_str(), flags)
                          ? "CreateSymbolicLinkW answered success and made no link"
                          : lastErrorText("CreateSymbolicLinkW");
    if (isLink(link)) return "";
    if (!folder) return why;
    const std::string junction = makeJunction(target, link);
    if (junction.empty() && isLink(link)) return "";
    return why + "; a junction: " + (junction.empty() ? "the folder was made and is no link" : junction);
}
#else
std::string makeLink(const std::string& target, const std::string& link, bool folder) {
    std::error_code failed;
    if (folder)
        fs::create_directory_symlink(fromUtf8(target), fromUtf8(link), failed);
    else
        fs::create_symlink(fromUtf8(target), fromUtf8(link), failed);
    return failed ? failed.message() : "";
}
#endif

class FilesTest : public ::testing::Test {
  protected:
    vt::test::TempDir dir;
};

TEST_F(FilesTest, ALinkIsDescribedByWhatItNames) {
    const std::string folder = dir.file("folder"), toFolder = dir.file("to-folder");
    fs::create_directories(fromUtf8(folder));
    const std::string madeToFolder = makeLink(folder, toFolder, true);
    // Wine (to 8.0 at least) makes no link of any kind; a Windows account may always make a junction.
    if (!madeToFolder.empty() && vt::test::underWine())
        GTEST_SKIP() << "Wine made no folder link, so no link is described here: " << madeToFolder;
    ASSERT_EQ(madeToFolder, "");
    auto info = vt::platform::fileInfo(toFolder);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->folder);

    // A link whose folder is gone names nothing: it is no folder to save into.
    const std::string gone = dir.file("gone"), dangling = dir.file("dangling");
    ASSERT_EQ(makeLink(gone, dangling, true), "");
    EXPECT_FALSE(vt::platform::fileInfo(dangling));

    const std::string track = dir.file("track.mp3"), linked = dir.file("linked.mp3");
    writeFile(track, std::string(3000, 't'));
    const std::string madeLinked = makeLink(track, linked, false);
#ifdef _WIN32
    // A link to a file needs the privilege or developer mode; the folder links above needed neither.
    if (madeLinked.find(vt::platform::errorText(ERROR_PRIVILEGE_NOT_HELD)) != std::string::npos)
        GTEST_SKIP() << "this account may not make a link to a file: " << madeLinked;
#endif
    ASSERT_EQ(madeLinked, "");
    info = vt::platform::fileInfo(linked);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, 3000);
}

void markReadOnly(const std::string& path) {
    fs::permissions(fromUtf8(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool isReadOnly(const std::string& path) {
    return (fs::status(fromUtf8(path)).permissions() & fs::perms::owner_write) == fs::perms::none;
}

TEST_F(FilesTest, ReadOnlyFilesOfOursAreReplacedAndRemoved) {
    const std::string index = dir.file("library.json"), track = dir.file("track.mp3");
    writeFile(index, "old");
    markReadOnly(index);
    ASSERT_TRUE(isReadOnly(index));
    EXPECT_EQ(vt::platform::replaceFile(index, "new").error(), "");
    EXPECT_EQ(readFile(index), "new");

    writeFile(track, "audio");
    markReadOnly(track);
    EXPECT_EQ(vt::platform::removeFile(track).error(), "");
    EXPECT_FALSE(fs::exists(fromUtf8(track)));
}

// A path deeper than Windows' MAX_PATH (260 characters) works as any other: folders, a file written and
// renamed into place, described, removed.
TEST_F(FilesTest, AFolderDeeperThanMaxPathIsUsedAsAnyOther) {
    std::string folder = dir.path();
    while (folder.size() < 300)
        folder = joinPath(folder, std::string(40, static_cast<char>('a' + folder.size() % 26)));
    ASSERT_TRUE(vt::platform::makeFolders(folder));
    const std::string file = joinPath(folder, "Night-Drive-42.mp3");
    EXPECT_EQ(vt::platform::writeWholeFile(file + ".part", "audio", false).error(), "");
    EXPECT_EQ(vt::platform::renameFile(file + ".part", file).error(), "");
    auto info = vt::platform::fileInfo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 5);
    EXPECT_EQ(vt::platform::readWholeFile(file), "audio");
    EXPECT_EQ(vt::platform::removeFile(file).error(), "");
    EXPECT_FALSE(vt::platform::fileInfo(file));
}

// A path with a NUL inside names another file for the system, which stops reading at the NUL: every call
// refuses it with an error and touches nothing, never acting on the shorter path.
TEST_F(FilesTest, EveryCallRefusesAPathHoldingANul) {
    const std::string victim = dir.file("settings.json"), other = dir.file("other.mp3");
    writeFile(victim, "keep");
    writeFile(other, "other");
    const std::string nul(1, '\0');
    const std::string path = victim + nul + ".part";
    auto refusedWithItsReason = [&](const std::string& error) {
        EXPECT_NE(error.find("the path holds a NUL character"), std::string::npos) << error;
        EXPECT_EQ(error.find('\0'), std::string::npos) << "the NUL is shown, not written";
    };

    using vt::platform::File;
    File opened[] = {File::openRead(path), File::openRegular(path), File::create(path, 0644),
                     File::createNew(path, 0644), File::openAppend(path, 0644)};
    for (const File& one : opened) {
        EXPECT_FALSE(one.isOpen());
        refusedWithItsReason(one.error());
    }
    EXPECT_FALSE(vt::platform::readWholeFile(path));
    refusedWithItsReason(vt::platform::writeWholeFile(path, "mp3", true).error());
    refusedWithItsReason(vt::platform::replaceFile(path, "mp3").error());
    refusedWithItsReason(vt::platform::renameFile(other, path).error());
    refusedWithItsReason(vt::platform::renameFile(path, other).error());
    refusedWithItsReason(vt::platform::renameDurably(other, path).error());
    refusedWithItsReason(vt::platform::removeFile(path).error());
    refusedWithItsReason(vt::platform::syncFolder(dir.path() + nul).error());
    EXPECT_FALSE(vt::platform::fileInfo(path));
    EXPECT_FALSE(vt::platform::linkInfo(path));
    EXPECT_FALSE(vt::platform::folderNames(dir.path() + nul + "x"));
    EXPECT_FALSE(vt::platform::makeFolders(dir.file("made") + nul + "deeper"));
    auto lock = vt::platform::InstanceLock::tryAcquire(victim + nul + ".lock");
    EXPECT_EQ(lock.outcome(), vt::platform::InstanceLock::Outcome::failed);
    refusedWithItsReason(lock.error());

    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(readFile(other), "other");
    EXPECT_FALSE(fs::exists(fromUtf8(dir.file("made"))));
    std::vector<std::string> names = *vt::platform::folderNames(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.mp3", "settings.json"}));
}

// A file created new is never one that was there: not a file, not a link to one (written through), not
// a dangling link (which would create its target). Wine makes no links, so the link cases skip there.
TEST_F(FilesTest, AFileCreatedNewIsNeverOneThatWasThere) {
    const std::string fresh = dir.file("Night-Drive-42.mp3.part");
    vt::platform::File made = vt::platform::File::createNew(fresh, 0666);
    ASSERT_TRUE(made.isOpen()) << made.error();
    EXPECT_TRUE(made.write("audio"));
    EXPECT_TRUE(made.close());
    EXPECT_EQ(readFile(fresh), "audio");

    vt::platform::File again = vt::platform::File::createNew(fresh, 0666);
    EXPECT_FALSE(again.isOpen());
    EXPECT_NE(again.error().find(fresh), std::string::npos) << again.error();
    EXPECT_EQ(readFile(fresh), "audio");
}

TEST_F(FilesTest, AFileCreatedNewIsNeverALinkPlantedUnderItsName) {
    const std::string target = dir.file("passwd"), planted = dir.file("Sym-501.mp3.part");
    writeFile(target, "root:x:0:0");
    const std::string why = makeLink(target, planted, false);
    if (!why.empty()) GTEST_SKIP() << "no link to a file could be made here: " << why;
    EXPECT_FALSE(vt::platform::File::createNew(planted, 0666).isOpen());
    EXPECT_EQ(readFile(target), "root:x:0:0");
    const std::string gone = dir.file("gone"), dangling = dir.file("Dangling-7.mp3.part");
    ASSERT_EQ(makeLink(gone, dangling, false), "");
    EXPECT_FALSE(vt::platform::File::createNew(dangling, 0666).isOpen());
    EXPECT_FALSE(fs::exists(fromUtf8(gone)));
}

// A stored file's temporary copy is made new as well: a link planted under "<name>.tmp" (a data folder
// others can write to) is removed, never written through, and the file is replaced all the same.
TEST_F(FilesTest, AReplacedFileNeverWritesThroughALinkPlantedAsItsTemporaryCopy) {
    const std::string target = dir.file("passwd"), stored = dir.file("settings.json");
    writeFile(target, "root:x:0:0");
    const std::string why = makeLink(target, stored + ".tmp", false);
    if (!why.empty()) GTEST_SKIP() << "no link to a file could be made here: " << why;
    ASSERT_EQ(vt::platform::replaceFile(stored, "{}").error(), "");
    EXPECT_EQ(readFile(target), "root:x:0:0");
    EXPECT_EQ(readFile(stored), "{}");
    EXPECT_FALSE(vt::platform::linkInfo(stored + ".tmp"));
}

// What is served or counted as saved is a regular file under its own name: never a folder, nor what a link
// planted under the name points to. The folders above may be links (a save folder linked elsewhere).
TEST_F(FilesTest, OnlyARegularFileUnderItsOwnNameIsOpenedAsOne) {
    const std::string track = dir.file("Night-Drive-42.mp3");
    writeFile(track, std::string(3000, 't'));
    vt::platform::File opened = vt::platform::File::openRegular(track);
    ASSERT_TRUE(opened.isOpen()) << opened.error();
    char byte = 0;
    EXPECT_EQ(opened.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 't');
    auto own = vt::platform::linkInfo(track);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->regular);
    EXPECT_FALSE(own->link);
    EXPECT_EQ(own->size, 3000);

    const std::string folder = dir.file("folder");
    fs::create_directories(fromUtf8(folder));
    vt::platform::File notAFile = vt::platform::File::openRegular(folder);
    EXPECT_FALSE(notAFile.isOpen());
    EXPECT_FALSE(notAFile.error().empty());
    EXPECT_TRUE(vt::platform::linkInfo(folder)->folder);
}

TEST_F(FilesTest, ALinkUnderTheNameIsNoRegularFileButALinkedFolderAboveIsFine) {
    const std::string track = dir.file("Night-Drive-42.mp3");
    writeFile(track, std::string(3000, 't'));
    const std::string planted = dir.file("Evil-502.mp3");
    const std::string why = makeLink(track, planted, false);
    if (!why.empty()) GTEST_SKIP() << "no link to a file could be made here: " << why;
    EXPECT_FALSE(vt::platform::File::openRegular(planted).isOpen());
    auto own = vt::platform::linkInfo(planted);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->link);
    EXPECT_FALSE(own->regular);
    EXPECT_TRUE(vt::platform::fileInfo(planted)->regular); // followed, as stat does

    const std::string linkedFolder = dir.file("linked-folder");
    ASSERT_EQ(makeLink(dir.path(), linkedFolder, true), "");
    const std::string throughLink = joinPath(linkedFolder, "Night-Drive-42.mp3");
    EXPECT_TRUE(vt::platform::File::openRegular(throughLink).isOpen());
    EXPECT_TRUE(vt::platform::linkInfo(throughLink)->regular);
}

#ifndef _WIN32
// A FIFO planted under the name is refused at once: opening it must not wait for a writer.
TEST_F(FilesTest, AFifoIsNoRegularFileAndDoesNotHoldTheCaller) {
    const std::string fifo = dir.file("Pipe-9.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    vt::platform::File opened = vt::platform::File::openRegular(fifo);
    EXPECT_FALSE(opened.isOpen());
    EXPECT_NE(opened.error().find("not a regular file"), std::string::npos) << opened.error();
}
#endif

#ifdef _WIN32
// What the backend reported through the file notices, and what a test does on each line.
struct Notices {
    std::mutex m;
    std::vector<std::string> lines;
    HANDLE releaseOnWait = INVALID_HANDLE_VALUE; // closed at the first "trying again"
};
Notices notices;

void receive(std::string_view line) {
    std::lock_guard hold(notices.m);
    notices.lines.emplace_back(line);
    if (line.find("trying again") != std::string_view::npos &&
        notices.releaseOnWait != INVALID_HANDLE_VALUE) {
        CloseHandle(notices.releaseOnWait);
        notices.releaseOnWait = INVALID_HANDLE_VALUE;
    }
}

class HeldFileTest : public FilesTest {
  protected:
    void SetUp() override {
        notices.lines.clear();
        vt::platform::setFileNotices(&receive);
    }
    void TearDown() override {
        vt::platform::setFileNotices(nullptr);
        if (notices.releaseOnWait != INVALID_HANDLE_VALUE) CloseHandle(notices.releaseOnWait);
        notices.releaseOnWait = INVALID_HANDLE_VALUE;
    }
    // Another program's handle on the file, as a scanner opens it: sharing all but what `share` leaves out.
    static HANDLE hold(const std::string& path, DWORD share) {
        return CreateFileW(fromUtf8(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    std::vector<std::string> lines() {
        std::lock_guard hold(notices.m);
        return notices.lines;
    }
};

// Windows refuses to replace a file that is open anywhere, and to remove one opened without delete
// sharing: the backend waits, and goes on once the other program lets go (here: as soon as it reports
// that it waits).
TEST_F(HeldFileTest, ARenameOrRemovalWaitsForAPassingHold) {
    const std::string part = dir.file("track.mp3.part"), track = dir.file("track.mp3");
    writeFile(part, "new");
    writeFile(track, "old");
    notices.releaseOnWait = hold(track, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(notices.releaseOnWait, INVALID_HANDLE_VALUE);
    EXPECT_EQ(vt::platform::renameFile(part, track).error(), "");
    EXPECT_EQ(readFile(track), "new");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("rename " + part + " " + track + ": "), std::string::npos) << lines()[0];

    notices.lines.clear();
    notices.releaseOnWait = hold(track, FILE_SHARE_READ);
    ASSERT_NE(notices.releaseOnWait, INVALID_HANDLE_VALUE);
    EXPECT_EQ(vt::platform::removeFile(track).error(), "");
    EXPECT_FALSE(fs::exists(fromUtf8(track)));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("remove " + track + ": "), std::string::npos) << lines()[0];
}

TEST_F(HeldFileTest, AHoldThatLastsIsGivenUpOnAndReported) {
    const std::string part = dir.file("track.mp3.part"), track = dir.file("track.mp3");
    writeFile(part, "new");
    writeFile(track, "old");
    const HANDLE held = hold(track, FILE_SHARE_READ);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string error = vt::platform::renameFile(part, track).error();
    CloseHandle(held);
    EXPECT_EQ(error.rfind("rename " + part + " " + track + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("; gave up after "), std::string::npos) << error;
    EXPECT_EQ(readFile(track), "old");
    const auto said = lines();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("trying again"), std::string::npos) << said[0];
    EXPECT_EQ(said[1], error);
}

// A failure no waiting mends is not waited for.
TEST_F(HeldFileTest, ALastingFailureIsNotTriedAgain) {
    const std::string folder = dir.file("folder");
    fs::create_directories(fromUtf8(joinPath(folder, "inside")));
    writeFile(dir.file("part"), "x");
    EXPECT_NE(vt::platform::renameFile(dir.file("part"), folder).error(), "");
    EXPECT_NE(vt::platform::removeFile(dir.file("missing")).error(), "");
    EXPECT_TRUE(lines().empty());
}

TEST(FileRules, FullPathsTakeTheExtendedForm) {
    struct Case {
        std::wstring path, want;
    };
    const Case cases[] = {
        {L"C:\\Users\\Ann\\Music", L"\\\\?\\C:\\Users\\Ann\\Music"},
        {L"C:/Users/Ann/Music/", L"\\\\?\\C:\\Users\\Ann\\Music\\"},
        {L"d:\\", L"\\\\?\\d:\\"},
        {L"\\\\server\\share\\Music", L"\\\\?\\UNC\\server\\share\\Music"},
        {L"//server/share/Music", L"\\\\?\\UNC\\server\\share\\Music"},
        // already in a namespace form, or not a full path: as it is
        {L"\\\\?\\C:\\Music", L"\\\\?\\C:\\Music"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"Music\\a", L"Music\\a"},
        {L"C:Music", L"C:Music"},
        {L"\\Music", L"\\Music"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(vt::platform::extendedPath(c.path) == c.want) << vt::platform::narrow(c.path);
}

TEST(FileRules, AReadOnlyMarkIsClearedFromFilesOnly) {
    using vt::platform::attributesBeforeReplace;
    EXPECT_EQ(attributesBeforeReplace(FILE_ATTRIBUTE_READONLY), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(attributesBeforeReplace(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
              FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(attributesBeforeReplace(FILE_ATTRIBUTE_ARCHIVE), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(attributesBeforeReplace(FILE_ATTRIBUTE_NORMAL), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(attributesBeforeReplace(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(attributesBeforeReplace(INVALID_FILE_ATTRIBUTES), INVALID_FILE_ATTRIBUTES);
}

// Wine follows links whatever it is asked; Windows describes the link itself when asked to open the
// reparse point, or when asked through GetFileAttributesExW.
TEST(FileRules, APathIsDescribedThroughItsLinks) {
    const auto how = vt::platform::describingOpen();
    EXPECT_EQ(how.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
    EXPECT_NE(how.flags & FILE_FLAG_BACKUP_SEMANTICS, 0u); // folders open too
    EXPECT_EQ(how.access, static_cast<unsigned long>(FILE_READ_ATTRIBUTES));
    EXPECT_EQ(how.share, static_cast<unsigned long>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    EXPECT_EQ(how.disposition, static_cast<unsigned long>(OPEN_EXISTING));
}

// Wine follows links and makes none, so what is asked of the system is checked here: a new file is created
// only where nothing has the name, and neither that nor a file to serve follows a link at the name.
TEST(FileRules, NewFilesAndServedFilesNeverFollowALink) {
    const auto created = vt::platform::creatingNewOpen();
    EXPECT_EQ(created.disposition, static_cast<unsigned long>(CREATE_NEW));
    EXPECT_NE(created.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
    EXPECT_EQ(created.access, static_cast<unsigned long>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(created.share,
              static_cast<unsigned long>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));

    const auto served = vt::platform::regularReadOpen();
    EXPECT_EQ(served.disposition, static_cast<unsigned long>(OPEN_EXISTING));
    EXPECT_NE(served.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
    EXPECT_EQ(served.access, static_cast<unsigned long>(GENERIC_READ));

    const auto own = vt::platform::ownNameOpen();
    EXPECT_NE(own.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
    EXPECT_NE(own.flags & FILE_FLAG_BACKUP_SEMANTICS, 0u);
    EXPECT_EQ(own.access, static_cast<unsigned long>(FILE_READ_ATTRIBUTES));
}

TEST(FileRules, OnlySymbolicLinksAndJunctionsAreLinks) {
    const unsigned long reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_TRUE(vt::platform::isLinkName(reparse, IO_REPARSE_TAG_SYMLINK));
    EXPECT_TRUE(vt::platform::isLinkName(reparse | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT));
    // A cloud file's placeholder and a deduplicated file hold their own data.
    EXPECT_FALSE(vt::platform::isLinkName(reparse, 0x9000001AUL)); // IO_REPARSE_TAG_CLOUD_1
    EXPECT_FALSE(vt::platform::isLinkName(reparse, IO_REPARSE_TAG_DEDUP));
    EXPECT_FALSE(vt::platform::isLinkName(FILE_ATTRIBUTE_NORMAL, IO_REPARSE_TAG_SYMLINK));
    EXPECT_FALSE(vt::platform::isLinkName(INVALID_FILE_ATTRIBUTES, IO_REPARSE_TAG_SYMLINK));
}

TEST(FileRules, OnlyPassingFailuresAreTriedAgain) {
    for (DWORD e : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED})
        EXPECT_TRUE(vt::platform::mayPass(e)) << e;
    for (DWORD e : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL, ERROR_INVALID_NAME})
        EXPECT_FALSE(vt::platform::mayPass(e)) << e;
}
#endif

} // namespace
