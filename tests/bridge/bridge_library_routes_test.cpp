// The library routes against the real bridge server: the listing, forgetting with and without the file,
// playing a saved file with ranges and conditional requests, and opening the save folder.
#include "bridge/native_fixture.hpp"
#include "http/serve_content.hpp"
#include "support/argument_record.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vt::test::ArgumentRecord;
using vt::test::NativeRoutesTest;
using vt::test::patternBytes;
using vt::test::readFile;
using vt::test::writeFile;

// 2024-01-01T00:00:00Z
constexpr std::time_t fixedTime = 1704067200;

class LibraryRoutesTest : public NativeRoutesTest {
  protected:
    // A saved track: its file in the save folder and its library entry.
    std::string addTrack(const std::string& id, const std::string& content,
                         const std::string& savedAt = "2024-05-01T12:00:00Z") {
        fs::create_directories(musicFolder());
        std::string path = vt::platform::joinPath(
            musicFolder(), "Song-" + std::to_string(std::hash<std::string>{}(id)) + ".mp3");
        writeFile(path, content);
        fs::last_write_time(
            path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(fixedTime)));
        EXPECT_EQ("", state()
                          .library
                          .libAdd({id, "Song " + id, "Pop", "", path,
                                   static_cast<std::int64_t>(content.size()), savedAt})
                          .error());
        return path;
    }
    vt::text::OrderedJson json(const vt::test::Reply& r) { return vt::text::OrderedJson::parse(r.body); }
};

TEST_F(LibraryRoutesTest, EmptyLibraryListsNothingWithTheSaveFolder) {
    auto r = get("/native/library");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(r.body, "{\"count\":0,\"dir\":\"" + vt::test::inJson(musicFolder()) +
                          "\",\"entries\":[],\"unreachable\":{\"count\":0,\"dirs\":[]}}\n");
    // Only a save makes the folder: a listing where a drive is away must not make an empty one there.
    EXPECT_FALSE(fs::exists(musicFolder()));
}

TEST_F(LibraryRoutesTest, ListingIsNewestFirstWithCurrentSizesAndOnlyFilesThatExist) {
    std::string a = addTrack("a", patternBytes(100), "2024-01-01T00:00:00Z");
    std::string b = addTrack("b", patternBytes(200), "2024-02-01T00:00:00Z");
    addTrack("c", patternBytes(300), "2024-03-01T00:00:00Z");
    fs::remove(b);
    writeFile(a, patternBytes(150)); // grew on disk

    auto r = get("/native/library");
    EXPECT_EQ(r.status, 200);
    auto body = json(r);
    EXPECT_EQ(body["count"], 2);
    ASSERT_EQ(body["entries"].size(), 2u);
    EXPECT_EQ(body["entries"][0]["id"], "c");
    EXPECT_EQ(body["entries"][1]["id"], "a");
    EXPECT_EQ(body["entries"][1]["size"], 150);
    std::vector<std::string> keys;
    for (const auto& item : body["entries"][1].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "genre", "file", "size", "savedAt"}));
}

TEST_F(LibraryRoutesTest, ForgetDeletesTheFileOnlyForExactlyOne) {
    struct Case {
        const char* query;
        bool fileGone;
    };
    const Case cases[] = {{"", false},
                          {"&delete=1", true},
                          {"&delete=true", false},
                          {"&delete=yes", false},
                          {"&delete=01", false},
                          {"&delete=", false},
                          {"&delete=1&delete=0", true},
                          {"&delete=0&delete=1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string path = addTrack("42", patternBytes(1500));
        auto r = get(std::string("/native/forget?id=42") + c.query);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{\"ok\":true}\n");
        EXPECT_FALSE(state().library.libFind("42").second);
        EXPECT_EQ(!fs::exists(path), c.fileGone);
    }
}

TEST_F(LibraryRoutesTest, ForgetOfAnUnknownOrEmptyIdAnswersFalseAndTouchesNothing) {
    std::string kept = addTrack("1", patternBytes(1500));
    for (const char* target :
         {"/native/forget?id=2&delete=1", "/native/forget?id=&delete=1", "/native/forget"}) {
        SCOPED_TRACE(target);
        auto r = get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{\"ok\":false}\n");
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(state().library.libFind("1").second);
}

TEST_F(LibraryRoutesTest, FileRouteErrorsArePlainText) {
    std::string gone = addTrack("gone", patternBytes(1500));
    fs::remove(gone);
    struct Case {
        const char* target;
        const char* text;
    };
    for (const Case& c :
         {Case{"/native/file/unknown", "404 page not found\n"}, Case{"/native/file/", "404 page not found\n"},
          Case{"/native/file/gone", "missing on disk\n"}}) {
        SCOPED_TRACE(c.target);
        auto r = get(c.target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, c.text);
        EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(LibraryRoutesTest, WholeFileWithItsDateAndLength) {
    const std::string audio = patternBytes(3 * 1024 * 1024 + 17); // several pieces of the stream
    addTrack("42", audio);
    auto r = get("/native/file/42");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "audio/mpeg");
    EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.headers.get("Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(audio.size()));
    EXPECT_TRUE(r.body == audio);

    auto head = send("HEAD", "/native/file/42");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(audio.size()));
    EXPECT_EQ(head.headers.get("Content-Type"), "audio/mpeg");
    EXPECT_TRUE(head.body.empty());
}

TEST_F(LibraryRoutesTest, IdIsTheRestOfThePathSlashesIncluded) {
    const std::string audio = patternBytes(2000);
    addTrack("a/b c", audio);
    auto r = get("/native/file/a%2Fb%20c");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == audio);
}

TEST_F(LibraryRoutesTest, TokenInTheQueryServesTheFileForTheAudioElement) {
    const std::string audio = patternBytes(2000);
    addTrack("42", audio);
    vt::http::ClientRequest request;
    request.url = srv->url2("/native/file/42?t=" + srv->token);
    auto r = client.fetch(request);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == audio);
}

TEST_F(LibraryRoutesTest, RangesAndConditions) {
    const std::string audio = patternBytes(5000);
    addTrack("42", audio);
    const std::string size = std::to_string(audio.size());
    const std::string lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
    const std::string dayBefore = "Sun, 31 Dec 2023 00:00:00 GMT";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string contentRange;
        std::string body; // for 200 and single-range 206
    };
    const Case cases[] = {
        {"first 1024 bytes", {{"Range", "bytes=0-1023"}}, 206, "bytes 0-1023/" + size, audio.substr(0, 1024)},
        {"last 10 bytes", {{"Range", "bytes=-10"}}, 206, "bytes 4990-4999/" + size, audio.substr(4990)},
        {"open end", {{"Range", "bytes=4000-"}}, 206, "bytes 4000-4999/" + size, audio.substr(4000)},
        {"past the end", {{"Range", "bytes=5000-"}}, 416, "bytes */" + size, ""},
        {"unparseable", {{"Range", "bytes=abc"}}, 200, "", audio},
        {"other unit", {{"Range", "items=0-5"}}, 200, "", audio},
        {"not modified since", {{"If-Modified-Since", lastModified}}, 304, "", ""},
        {"modified since", {{"If-Modified-Since", dayBefore}}, 200, "", audio},
        {"unmodified since an older date", {{"If-Unmodified-Since", dayBefore}}, 412, "", ""},
        {"unmodified since its date", {{"If-Unmodified-Since", lastModified}}, 200, "", audio},
        {"if-range with another date", {{"Range", "bytes=0-9"}, {"If-Range", dayBefore}}, 200, "", audio},
        {"if-range with its date",
         {{"Range", "bytes=0-9"}, {"If-Range", lastModified}},
         206,
         "bytes 0-9/" + size,
         audio.substr(0, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = send("GET", "/native/file/42", c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.get("Content-Range"), c.contentRange);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(r.headers.get("Content-Type"), "audio/mpeg");
            EXPECT_TRUE(r.body == c.body);
        }
        if (c.status == 304 || c.status == 412) {
            EXPECT_TRUE(r.body.empty());
        }
    }
}

TEST_F(LibraryRoutesTest, RepeatedRequestWithTheDateItGotIsNotModified) {
    addTrack("42", patternBytes(5000));
    // A file saved now, not one with a date set by the test.
    fs::last_write_time(state().library.libFind("42").first.File, fs::file_time_type::clock::now());
    auto first = get("/native/file/42");
    ASSERT_EQ(first.status, 200);
    std::string date = first.headers.get("Last-Modified");
    ASSERT_FALSE(date.empty());
    auto again = send("GET", "/native/file/42", {{"If-Modified-Since", date}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
}

TEST_F(LibraryRoutesTest, SeveralRangesAnswerAsMultipart) {
    const std::string audio = patternBytes(5000);
    addTrack("42", audio);
    auto r = send("GET", "/native/file/42", {{"Range", "bytes=0-9,100-109"}});
    EXPECT_EQ(r.status, 206);
    const std::string type = r.headers.get("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary = type.substr(prefix.size());
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Range: bytes 0-9/5000\r\nContent-Type: audio/mpeg\r\n\r\n" +
                                 audio.substr(0, 10) + "\r\n--" + boundary +
                                 "\r\nContent-Range: bytes 100-109/5000\r\nContent-Type: audio/mpeg\r\n\r\n" +
                                 audio.substr(100, 10) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(r.body, expected);
}

class RevealTest : public LibraryRoutesTest {
  protected:
    void SetUp() override {
        LibraryRoutesTest::SetUp();
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        bin = home.dir().file("bin");
        fs::create_directories(bin);
    }
    void TearDown() override {
        LibraryRoutesTest::TearDown();
        vt::test::setEnv("PATH", oldPath);
    }
    // The file manager is found on PATH when the bridge starts it. PATH changes only while no bridge
    // runs (the bridge restarts over the same folders): a server thread never reads the environment while
    // the test writes it.
    void searchOnly(const std::string& path) {
        srv.reset();
        vt::test::setEnv("PATH", path);
        startBridge(bridgeConfig());
    }
    // The stand-in that records its arguments, as the desktop's file manager in a folder alone on PATH.
    void installRecordingFileManager() {
#ifdef _WIN32
        const std::string name = "explorer.exe";
#else
        const std::string name = "xdg-open";
#endif
        fs::copy_file(vt::test::fromUtf8(ArgumentRecord::programPath()),
                      vt::test::fromUtf8(vt::platform::joinPath(bin, name)));
        searchOnly(bin);
    }
    void chooseSaveFolder(const std::string& folder) {
        auto chosen = state().settings.settingsGet();
        chosen.SaveDir = folder;
        ASSERT_EQ(state().settings.settingsSave(chosen).error(), "");
    }
    std::string revealReply(const std::string& folder) {
        return "{\"dir\":\"" + vt::test::inJson(folder) + "\",\"ok\":true}\n";
    }
    std::string oldPath, bin;
    ArgumentRecord record{home.dir().file("opened")};
};

TEST_F(RevealTest, OpensTheSaveFolderInTheFileManagerAsItsOneArgument) {
    installRecordingFileManager();
    // The folder reaches the file manager whole: spaces, an apostrophe, other scripts, a trailing
    // separator (which Windows' quoting must not let escape the closing quote), and the "," and "=" at
    // which Explorer splits its options, in a path without spaces (which would be quoted anyway).
    const std::string spaced = vt::platform::joinPath(home.dir().file("Ann's Music ♪ 日本"), "");
    const std::string separated = home.dir().file("Songs,Live=2024");
    for (const std::string& folder : {musicFolder(), spaced, separated}) {
        if (folder != musicFolder()) chooseSaveFolder(folder);
        auto r = get("/native/reveal");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, revealReply(folder));
        EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expectedFolderOpen(folder));
        record.clear();
    }
}

TEST_F(RevealTest, RepliesWhileTheFileManagerRuns) {
    const std::string release = home.dir().file("release");
    vt::test::ScopedEnv hold("VT_RECORD_HOLD", release.c_str());
    installRecordingFileManager();

    auto r = get("/native/reveal");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expectedFolderOpen(musicFolder()));
    EXPECT_FALSE(record.ended()); // it waits for the release file: the reply did not wait for it
    vt::test::writeFile(release, "");
    EXPECT_TRUE(record.waitForEnd());
}

#ifndef _WIN32
TEST_F(RevealTest, TheFileManagerHoldsOnlyStandardDescriptors) {
    // A stand-in file manager that lists its open descriptors ("N -> target" lines).
    const std::string listed = home.dir().file("descriptors");
    writeFile(bin + "/xdg-open", "#!/bin/sh\nls -l /proc/self/fd > '" + listed + ".tmp' && mv '" + listed +
                                     ".tmp' '" + listed + "'\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    searchOnly(bin + ":/usr/bin:/bin");

    auto r = get("/native/reveal");
    EXPECT_EQ(r.status, 200);
    for (int i = 0; i < 4000 && !fs::exists(listed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string listing = readFile(listed);
    ASSERT_NE(listing.find(" 0 -> "), std::string::npos) << listing;
    std::vector<std::string> extra;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::string fd =
            line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
        const std::string target = line.substr(arrow + 4);
        // The one descriptor ls opens itself: the folder it lists.
        if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
        if (fd != "0" && fd != "1" && fd != "2") extra.push_back(fd + " -> " + target);
    }
    EXPECT_TRUE(extra.empty()) << "inherited: " << ::testing::PrintToString(extra) << "\n" << listing;
}

#endif

// A save folder that is no folder named from the root ("--help", an address, a relative name, each made
// under the working folder by the save folder's rule) is never handed to the file manager: the reply is
// the reason, and nothing runs.
TEST_F(RevealTest, ASaveFolderThatIsNotAbsoluteIsRefusedAndRunsNothing) {
    installRecordingFileManager();
    const fs::path working = fs::current_path();
    fs::current_path(vt::test::fromUtf8(home.dir().file("")));
    std::vector<std::string> folders = {"--help", "relative-music"};
#ifndef _WIN32
    folders.push_back("https://evil.example/x"); // Windows makes no folder named with ":", and falls back
#endif
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        chooseSaveFolder(folder);
        auto r = get("/native/reveal");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body,
                  "{\"error\":\"open folder " + vt::test::inJson(folder) + ": not an absolute path\"}\n");
    }
    chooseSaveFolder("");
    EXPECT_EQ(get("/native/reveal").status, 200);
    // The one start recorded is the last one's.
    EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expectedFolderOpen(musicFolder()));
    fs::current_path(working);
}

// Without a window (-no-gui) the file manager is started with the file, where the system's command can
// select it (Explorer), else with its folder.
TEST_F(RevealTest, ShowInFolderWithoutAWindowStartsTheFileManagerOnTheFile) {
    installRecordingFileManager();
    const std::string folder = home.dir().file("Songs,Live=2024 x");
    chooseSaveFolder(folder);
    const std::string file = vt::platform::joinPath(folder, "Song, one=1-t1.mp3");
    fs::create_directories(vt::test::fromUtf8(folder));
    writeFile(file, patternBytes(2048));
    ASSERT_EQ(
        "",
        state().library.libAdd({"t1", "Song, one=1", "Pop", "", file, 2048, "2024-05-01T12:00:00Z"}).error());

    auto r = get("/native/show?id=t1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"dir\":\"" + vt::test::inJson(folder) + "\",\"file\":\"" + vt::test::inJson(file) +
                          "\",\"ok\":true}\n");
    EXPECT_EQ(record.waitForRecord(), ArgumentRecord::expectedFileSelect(file, folder));
}

TEST_F(RevealTest, AnswersTheSameWhenNoFileManagerCanStart) {
    searchOnly(bin); // an empty folder: nothing to start
    auto r = get("/native/reveal");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, revealReply(musicFolder()));
}

} // namespace
