// /native/save against the real bridge server and a fake service: the cache test, the download and its
// minimum size, the tag put in front of untagged audio, every failure reply, and overlapping saves of one
// file.
#include "appdata/log.hpp"
#include "bridge/id3_tag.hpp"
#include "bridge/native_fixture.hpp"
#include "bridge/save_locks.hpp"
#include "store/time_stamp.hpp"
#include "support/accept_loop.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using vt::platform::joinPath;
using vt::test::inJson;
using vt::test::NativeRoutesTest;
using vt::test::patternBytes;
using vt::test::readFile;
using vt::test::writeFile;

// What lands on disk for audio without a tag of its own: our tag, then the audio as it came.
std::string withTag(const std::string& title, const std::string& genre, const std::string& id,
                    const std::string& audio, const std::string& length = "") {
    return vt::bridge::id3Tag({title, genre, id, length}) + audio;
}

class SaveTest : public NativeRoutesTest {
  protected:
    void SetUp() override {
        NativeRoutesTest::SetUp();
        logPath = home.dir().file("test.log");
        ASSERT_TRUE(vt::appdata::openLogFile(logPath));
    }
    void TearDown() override {
        vt::appdata::closeLogFile();
        NativeRoutesTest::TearDown();
    }

    std::string saved(const std::string& name) const { return joinPath(musicFolder(), name); }
    std::string log() const { return readFile(logPath); }
    bool libraryUntouched() {
        return !state().library.libFind("9").second && !fs::exists(joinPath(dataFolder(), "library.json"));
    }

    // A save that succeeded: the reply names the file and its size, and the file holds `content`.
    void expectSaved(const vt::test::Reply& r, const std::string& path, const std::string& content) const {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{\"ok\":true,\"path\":\"" + inJson(path) +
                              "\",\"size\":" + std::to_string(content.size()) + "}\n");
        EXPECT_EQ(readFile(path), content);
    }

    std::string logPath;
};

TEST_F(SaveTest, MissingOrEmptyIdIsRefusedAndTouchesNothing) {
    for (const char* target : {"/native/save", "/native/save?id=", "/native/save?title=Song&genre=Pop"}) {
        SCOPED_TRACE(target);
        auto r = get(target);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "{\"error\":\"id required\"}\n");
    }
    EXPECT_TRUE(upstream.arrivals().empty());
    EXPECT_TRUE(folderNames().empty());
    EXPECT_FALSE(fs::exists(joinPath(dataFolder(), "library.json")));
}

// An id that would reach into another folder, or that holds what a file name cannot on Windows (a ":"
// writes to an alternate data stream and leaves an empty file), is refused on both systems: one save
// folder can be shared between them.
TEST_F(SaveTest, IdsThatAFileNameCannotHoldAreRefused) {
    upstream.answer(200, patternBytes(2000));
    for (const char* id : {"a%2Fb", "..%2F..%2Fescape", "a%5Cb", "a%00b", "%2F", "a%3Ab", "a%3Cb", "a%3Eb",
                           "a%22b", "a%7Cb", "a%3Fb", "a*b", "a%09b", "a%0Ab", "%1F"}) {
        SCOPED_TRACE(id);
        auto r = get(std::string("/native/save?title=Song&id=") + id);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "{\"error\":\"id must not contain a control character or any of / \\\\ \\u003c "
                          "\\u003e : \\\" | ? *\"}\n");
    }
    EXPECT_TRUE(upstream.arrivals().empty());
    EXPECT_TRUE(folderNames().empty());
    EXPECT_FALSE(fs::exists(joinPath(joinPath(home.home(), "Music"), "escape")));
}

TEST_F(SaveTest, DownloadIsSavedRecordedAndLogged) {
    vt::bridge::BridgeConfig config = bridgeConfig();
    config.clock = [] { return std::time_t{1704067200}; }; // 2024-01-01T00:00:00Z
    startBridge(std::move(config));
    const std::string audio = patternBytes(1500);
    upstream.answer(200, audio);
    auto r = get("/native/save?id=42&title=Night%20Drive&genre=Synthwave&length=3%3A20");
    const std::string path = saved("Night-Drive-42.mp3");
    const std::string file = withTag("Night Drive", "Synthwave", "42", audio, "3:20");
    const std::string size = std::to_string(file.size());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, "{\"ok\":true,\"path\":\"" + inJson(path) + "\",\"size\":" + size + "}\n");
    EXPECT_EQ(readFile(path), file);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Night-Drive-42.mp3"});

    auto arrivals = upstream.arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].method, "GET");
    EXPECT_EQ(arrivals[0].target, "/dl/42?c=desktop");
    EXPECT_EQ(arrivals[0].userAgent, "Veltrino/1.0.0 (desktop)");

    auto [entry, found] = state().library.libFind("42");
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.Title, "Night Drive");
    EXPECT_EQ(entry.Genre, "Synthwave");
    EXPECT_EQ(entry.Length, "3:20");
    EXPECT_EQ(entry.File, path);
    EXPECT_EQ(entry.Size, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(entry.SavedAt, vt::store::formatStamp(1704067200)); // the bridge's clock, in local time
    EXPECT_NE(readFile(joinPath(dataFolder(), "library.json")).find("Night-Drive-42.mp3"), std::string::npos);
    EXPECT_NE(log().find("saved track 42 -> " + path + " (" + size + " bytes)\n"), std::string::npos)
        << log();
}

TEST_F(SaveTest, WithoutTitleTheFallbackNamesFileAndEntry) {
    upstream.answer(200, patternBytes(1100));
    auto r = get("/native/save?id=42");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(fs::exists(saved("track-42-42.mp3")));
    EXPECT_EQ(state().library.libFind("42").first.Title, "track-42");
}

TEST_F(SaveTest, IdGoesIntoTheDownloadAddressAsOneEscapedSegment) {
    upstream.answer(200, patternBytes(1100));
    struct Case {
        const char* query; // as the page escapes it
        const char* target;
        const char* file;
    };
    const Case cases[] = {
        {"a%20b", "/dl/a%20b?c=desktop", "Song-a b.mp3"},
        {"x%23y%25z", "/dl/x%23y%25z?c=desktop", "Song-x#y%z.mp3"},
        {"..", "/dl/%2E%2E?c=desktop", "Song-...mp3"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].query);
        auto r = get(std::string("/native/save?title=Song&id=") + cases[i].query);
        EXPECT_EQ(r.status, 200) << r.body;
        auto arrivals = upstream.arrivals();
        ASSERT_EQ(arrivals.size(), i + 1);
        EXPECT_EQ(arrivals.back().target, cases[i].target);
        std::error_code ec;
        EXPECT_TRUE(fs::exists(vt::test::fromUtf8(saved(cases[i].file)), ec));
    }
}

TEST_F(SaveTest, FileAlreadyOnDiskAnswersFromDiskWithoutNetwork) {
    fs::create_directories(musicFolder());
    const std::string path = saved("Song-7.mp3");
    writeFile(path, patternBytes(2000));
    ASSERT_EQ("",
              state().library.libAdd({"7", "Old title", "", "", path, 5, "2000-01-01T00:00:00Z"}).error());

    auto r = get("/native/save?id=7&title=Song&genre=Pop");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"cached\":true,\"ok\":true,\"path\":\"" + inJson(path) + "\"}\n");
    EXPECT_TRUE(upstream.arrivals().empty());
    auto [entry, found] = state().library.libFind("7");
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.Title, "Song");
    EXPECT_EQ(entry.Genre, "Pop");
    EXPECT_EQ(entry.Size, 2000);
    EXPECT_NE(entry.SavedAt, "2000-01-01T00:00:00Z");
    EXPECT_EQ(log().find("saved track"), std::string::npos);
}

TEST_F(SaveTest, FileOfExactly1024BytesIsFetchedAgainAndReplaced) {
    fs::create_directories(musicFolder());
    const std::string path = saved("Song-7.mp3");
    writeFile(path, std::string(1024, 'x'));
    const std::string audio = patternBytes(1500);
    upstream.answer(200, audio);

    auto r = get("/native/save?id=7&title=Song");
    const std::string file = withTag("Song", "", "7", audio);
    expectSaved(r, path, file);
    EXPECT_EQ(upstream.arrivals().size(), 1u);
}

TEST_F(SaveTest, DownloadOfExactly1024BytesIsEnough) {
    // The minimum counts the service's bytes, not the tag put in front of them.
    const std::string audio = patternBytes(1024);
    upstream.answer(200, audio);
    auto r = get("/native/save?id=9&title=Song");
    const std::string file = withTag("Song", "", "9", audio);
    expectSaved(r, saved("Song-9.mp3"), file);
    EXPECT_EQ(state().library.libFind("9").first.Size, static_cast<std::int64_t>(file.size()));
}

TEST_F(SaveTest, AudioWithATagOfItsOwnIsSavedByteForByte) {
    const std::string tagged[] = {
        std::string("ID3\x04\x00\x00\x00\x00\x00\x0A", 10) + patternBytes(1500),
        std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + patternBytes(1014),
        std::string("ID3\x02\x00\x00\x00\x00\x7F\x7F", 10) + patternBytes(3000, 'A'),
    };
    for (const std::string& audio : tagged) {
        SCOPED_TRACE(audio.size());
        upstream.answer(200, audio);
        auto r = get("/native/save?id=8&title=Song&genre=Pop");
        const std::string path = saved("Song-8.mp3");
        EXPECT_EQ(r.body, "{\"ok\":true,\"path\":\"" + inJson(path) +
                              "\",\"size\":" + std::to_string(audio.size()) + "}\n");
        EXPECT_EQ(readFile(path), audio);
        EXPECT_EQ(state().library.libFind("8").first.Size, static_cast<std::int64_t>(audio.size()));
        fs::remove(path);
    }
}

TEST_F(SaveTest, TitleGenreAndIdGoIntoTheTag) {
    const std::string audio = patternBytes(1200);
    upstream.answer(200, audio);
    EXPECT_EQ(get("/native/save?id=x1&title=%D0%9D%D0%BE%D1%87%D1%8C&genre=Ambient").status, 200);
    EXPECT_EQ(readFile(saved("\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C-x1.mp3")),
              withTag("\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C", "Ambient", "x1", audio));
    // Without a title, the fallback title is the one in the tag as in the library.
    EXPECT_EQ(get("/native/save?id=x2").status, 200);
    EXPECT_EQ(readFile(saved("track-x2-x2.mp3")), withTag("track-x2", "", "x2", audio));
}

TEST_F(SaveTest, ShortDownloadFailsAndLeavesWhatWasThere) {
    // A smaller file already at the path must survive a failed download.
    fs::create_directories(musicFolder());
    const std::string before = patternBytes(500, 'A');
    writeFile(saved("Song-9.mp3"), before);
    for (std::size_t size : {1023u, 0u}) {
        SCOPED_TRACE(size);
        upstream.answer(200, patternBytes(size));
        auto r = get("/native/save?id=9&title=Song");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "{\"error\":\"download failed\"}\n");
        EXPECT_EQ(readFile(saved("Song-9.mp3")), before);
        EXPECT_EQ(folderNames(), std::vector<std::string>{"Song-9.mp3"});
        EXPECT_TRUE(libraryUntouched());
    }
    EXPECT_EQ(log().find("saved track"), std::string::npos);
}

TEST_F(SaveTest, BodyCutShortIsAFailedDownload) {
    // The service promises more than it sends, then goes away: 2000 bytes arrived, yet the copy failed.
    vt::test::OneShotService cut("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + patternBytes(2000));
    useService(cut.url());
    auto r = get("/native/save?id=9&title=Song");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"download failed\"}\n");
    EXPECT_TRUE(folderNames().empty());
    EXPECT_TRUE(libraryUntouched());
}

TEST_F(SaveTest, BodyLongerThanDeclaredIsSavedAsDeclared) {
    // What the service sends past the length it declared is none of the track.
    const std::string audio = patternBytes(1500);
    vt::test::OneShotService overlong("HTTP/1.1 200 OK\r\nContent-Length: 1500\r\n\r\n" + audio +
                                      patternBytes(700, 'A'));
    useService(overlong.url());
    auto r = get("/native/save?id=9&title=Song");
    const std::string file = withTag("Song", "", "9", audio);
    expectSaved(r, saved("Song-9.mp3"), file);
}

// A chunked reply whose first chunks are the given pieces, then the rest in one chunk.
std::string chunkedReply(const std::vector<std::string>& pieces) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (const std::string& piece : pieces)
        out += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    return out + "0\r\n\r\n";
}

TEST_F(SaveTest, TagIsDecidedFromTheFirstBytesEvenWhenTheyArriveInPieces) {
    const std::string rest = patternBytes(1500);
    struct Case {
        std::vector<std::string> pieces;
        bool hasTag;
    };
    const Case cases[] = {
        {{"I", "D3", std::string("\x04\x00\x00", 3), std::string("\x00\x00\x00\x05", 4), rest}, true},
        {{"I", "D", "3", std::string("\x04\x00\x00\x00\x00\x00\x05", 7) + rest}, true},
        {{std::string("\xFF\xFB"), "\x90", "d", rest}, false},
        {{"ID3", rest}, false}, // "ID3" and then no valid header
    };
    for (const Case& c : cases) {
        std::string body;
        for (const std::string& piece : c.pieces)
            body += piece;
        SCOPED_TRACE(body.substr(0, 10));
        vt::test::OneShotService service(chunkedReply(c.pieces));
        useService(service.url());
        auto r = get("/native/save?id=4&title=Song");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(readFile(saved("Song-4.mp3")), c.hasTag ? body : withTag("Song", "", "4", body));
        fs::remove(saved("Song-4.mp3"));
    }
}

TEST_F(SaveTest, ServiceStatusOtherThan200Is502) {
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        upstream.answer(status, patternBytes(4000), "text/plain");
        auto r = get("/native/save?id=9&title=Song");
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.body, "{\"error\":\"origin returned " + std::to_string(status) + "\"}\n");
        EXPECT_TRUE(folderNames().empty());
        EXPECT_TRUE(libraryUntouched());
    }
}

TEST_F(SaveTest, NoReplyIs502WithTheClientsError) {
    std::string closedURL;
    {
        vt::http::BackgroundServer gone([](vt::http::ResponseWriter&, vt::http::Request&) {});
        closedURL = gone.url();
    }
    useService(closedURL);
    auto r = get("/native/save?id=9&title=Song");
    EXPECT_EQ(r.status, 502);
    auto error = nlohmann::json::parse(r.body).value("error", "");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("origin returned"), std::string::npos);
    EXPECT_TRUE(folderNames().empty());
    EXPECT_TRUE(libraryUntouched());
}

TEST_F(SaveTest, PartialFileThatCannotBeMadeIs500WithTheSystemsError) {
    const std::string part = saved("Song-9.mp3.part");
    fs::create_directories(part); // a folder in the way: the partial file is only ever made new
    upstream.answer(200, patternBytes(2000));
    auto r = get("/native/save?id=9&title=Song");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"open " + inJson(part) + ": " +
                          inJson(vt::test::systemErrorText(vt::test::SystemError::nameTaken)) + "\"}\n");
    EXPECT_FALSE(fs::exists(saved("Song-9.mp3")));
    EXPECT_TRUE(libraryUntouched());
}

TEST_F(SaveTest, FailedRenameIs500AndRemovesThePartialFile) {
    const std::string path = saved("Song-9.mp3");
    fs::create_directories(path); // a folder that holds something cannot be replaced by a file
    writeFile(joinPath(path, "keep"), "x");
    upstream.answer(200, patternBytes(2000));
    auto r = get("/native/save?id=9&title=Song");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"rename " + inJson(path) + ".part " + inJson(path) + ": " +
                          inJson(vt::test::systemErrorText(vt::test::SystemError::isAFolder)) + "\"}\n");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Song-9.mp3"});
    EXPECT_EQ(readFile(joinPath(path, "keep")), "x");
    EXPECT_TRUE(libraryUntouched());
}

// A title whose 60-byte cut would fall inside a character: the name is cut back to a whole one, so the
// index names the file on disk and the entry is still listed after a restart.
TEST_F(SaveTest, TitleCutInsideACharacterIsStillListedAfterARestart) {
    std::string title = "a";
    for (int i = 0; i < 20; ++i)
        title += "\xE3\x81\x82"; // あ
    std::string escaped = "a";
    for (int i = 0; i < 20; ++i)
        escaped += "%E3%81%82";
    upstream.answer(200, patternBytes(2000));
    auto r = get("/native/save?id=36&title=" + escaped);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string stem = title.substr(0, 1 + 19 * 3);
    EXPECT_EQ(folderNames(), std::vector<std::string>{stem + "-36.mp3"});
    startBridge(bridgeConfig()); // as at the next start
    auto listed = get("/native/library");
    EXPECT_NE(listed.body.find("\"count\":1,"), std::string::npos) << listed.body;
    EXPECT_EQ(state().library.libList().at(0).File, saved(stem + "-36.mp3"));
}

// A save is reported only once the library index is on the disk: an index that cannot be written fails
// the save with the system's words, and no entry is kept for it.
TEST_F(SaveTest, IndexThatCannotBeWrittenFailsTheSave) {
    upstream.answer(200, patternBytes(2000));
    const std::string tmp = joinPath(dataFolder(), "library.json.tmp");
    fs::create_directories(tmp); // a folder in the way of the index's temporary file
    auto r = get("/native/save?id=9&title=Song");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"open " + inJson(tmp) + ": " +
                          inJson(vt::test::systemErrorText(vt::test::SystemError::nameTaken)) + "\"}\n");
    EXPECT_FALSE(state().library.libFind("9").second);
    EXPECT_FALSE(fs::exists(joinPath(dataFolder(), "library.json")));
    // A save is one step: the file it wrote goes with the entry, out of reach of forget otherwise.
    EXPECT_TRUE(folderNames().empty()) << ::testing::PrintToString(folderNames());
    fs::remove(tmp);
    EXPECT_EQ(get("/native/save?id=9&title=Song").status, 200);
    EXPECT_EQ(upstream.arrivals().size(), 2u);
    EXPECT_TRUE(state().library.libFind("9").second);
}

// A file that was there before the save is the user's and stays when the index cannot be written.
TEST_F(SaveTest, IndexThatCannotBeWrittenLeavesAFileThatWasThere) {
    fs::create_directories(musicFolder());
    const std::string path = saved("Song-9.mp3");
    writeFile(path, patternBytes(2000));
    fs::create_directories(joinPath(dataFolder(), "library.json.tmp"));
    auto r = get("/native/save?id=9&title=Song");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(readFile(path), patternBytes(2000));
    EXPECT_FALSE(state().library.libFind("9").second);
}

#ifndef _WIN32
// Links planted in a shared save folder by someone who may write there. A link named as the partial file
// is never written through: the partial file is made new in its place.
TEST_F(SaveTest, ALinkPlantedAsThePartialFileIsNotWrittenThrough) {
    fs::create_directories(musicFolder());
    const std::string victim = home.dir().file("victim");
    writeFile(victim, "keep");
    fs::create_symlink(victim, saved("Sym-501.mp3.part"));
    const std::string audio = patternBytes(2000);
    upstream.answer(200, audio);
    expectSaved(get("/native/save?id=501&title=Sym"), saved("Sym-501.mp3"), withTag("Sym", "", "501", audio));
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Sym-501.mp3"});
    EXPECT_FALSE(fs::is_symlink(saved("Sym-501.mp3")));
}

// A link named as the saved file is not "already saved", nor served: the save downloads and puts the
// track in the link's place, and the file it named is untouched.
TEST_F(SaveTest, ALinkPlantedAsTheSavedFileIsNeitherCachedNorServed) {
    fs::create_directories(musicFolder());
    const std::string secret = home.dir().file("passwd");
    writeFile(secret, patternBytes(3000, 's'));
    const std::string path = saved("Evil-502.mp3");
    fs::create_symlink(secret, path);
    ASSERT_EQ("",
              state().library.libAdd({"502", "Evil", "", "", path, 3000, "2000-01-01T00:00:00Z"}).error());
    auto served = get("/native/file/502");
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(served.body, "missing on disk\n");

    const std::string audio = patternBytes(1500);
    upstream.answer(200, audio);
    auto r = get("/native/save?id=502&title=Evil");
    expectSaved(r, path, withTag("Evil", "", "502", audio));
    EXPECT_EQ(upstream.arrivals().size(), 1u);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readFile(secret), patternBytes(3000, 's'));
    EXPECT_EQ(get("/native/file/502").body, withTag("Evil", "", "502", audio));
}

// A save folder that is itself a link (users keep their music elsewhere on purpose) takes saves, answers
// from disk and serves them as any other.
TEST_F(SaveTest, ASaveFolderThatIsALinkTakesSavesAsAnyOther) {
    const std::string real = home.dir().file("real-music"), linked = home.dir().file("linked-music");
    fs::create_directories(real);
    fs::create_directory_symlink(real, linked);
    auto chosen = state().settings.settingsGet();
    chosen.SaveDir = linked;
    ASSERT_EQ(state().settings.settingsSave(chosen).error(), "");
    const std::string audio = patternBytes(1500);
    upstream.answer(200, audio);
    const std::string path = joinPath(linked, "Song-7.mp3");
    expectSaved(get("/native/save?id=7&title=Song"), path, withTag("Song", "", "7", audio));
    EXPECT_TRUE(fs::is_regular_file(joinPath(real, "Song-7.mp3")));
    auto again = get("/native/save?id=7&title=Song");
    EXPECT_EQ(again.body, "{\"cached\":true,\"ok\":true,\"path\":\"" + inJson(path) + "\"}\n");
    EXPECT_EQ(upstream.arrivals().size(), 1u);
    EXPECT_EQ(get("/native/file/7").body, withTag("Song", "", "7", audio));
}
#endif

// A title ending in a NUL once named another track's file for the system, which stops at the NUL: the
// save answered "cached" with that file, and forgetting the new id deleted it. The NUL never reaches a
// path now: the title's file is a new one, and the other track's file stays whole.
TEST_F(SaveTest, ANulInATitleNeverNamesAnotherTracksFile) {
    const std::string first = patternBytes(2000, 'a'), second = patternBytes(3000, 'k');
    upstream.answer(200, first);
    ASSERT_EQ(get("/native/save?id=36&title=Glass%20Cathedral").status, 200);
    const std::string other = saved("Glass-Cathedral-36.mp3");
    const std::string otherFile = readFile(other);

    upstream.answer(200, second);
    auto r = get("/native/save?id=999&title=Glass-Cathedral-36.mp3%00");
    const std::string own = saved("Glass-Cathedral-36.mp3-999.mp3");
    expectSaved(r, own, withTag(std::string("Glass-Cathedral-36.mp3") + '\0', "", "999", second));
    EXPECT_EQ(r.body.find("\\u0000"), std::string::npos) << r.body;
    EXPECT_EQ(state().library.libFind("999").first.File, own);
    auto played = get("/native/file/999");
    EXPECT_EQ(played.status, 200);
    EXPECT_EQ(played.body, readFile(own));

    auto forgot = get("/native/forget?id=999&delete=1");
    EXPECT_EQ(forgot.body, "{\"ok\":true}\n");
    EXPECT_FALSE(fs::exists(vt::test::fromUtf8(own)));
    EXPECT_EQ(readFile(other), otherFile);
    EXPECT_EQ(get("/native/file/36").body, otherFile);
}

// With the save folder set to the data folder, a title "settings.json" and a NUL once had the download
// overwrite the settings with an MP3.
TEST_F(SaveTest, ANulInATitleNeverOverwritesTheSettings) {
    auto chosen = state().settings.settingsGet();
    chosen.SaveDir = dataFolder();
    chosen.Volume = 35;
    ASSERT_EQ(state().settings.settingsSave(chosen).error(), "");
    const std::string settingsFile = joinPath(dataFolder(), "settings.json");
    const std::string before = readFile(settingsFile);
    upstream.answer(200, patternBytes(2000));

    auto r = get("/native/save?id=35&title=settings.json%00");
    expectSaved(r, joinPath(dataFolder(), "settings.json-35.mp3"),
                withTag(std::string("settings.json") + '\0', "", "35", patternBytes(2000)));
    EXPECT_EQ(readFile(settingsFile), before);
    EXPECT_EQ(nlohmann::json::parse(readFile(settingsFile)).value("volume", 0), 35);
}

// A save folder deeper than Windows' MAX_PATH (260 characters) takes saves as any other.
TEST_F(SaveTest, AFolderDeeperThanMaxPathTakesSaves) {
    std::string folder = home.dir().file("deep");
    while (folder.size() < 300)
        folder = joinPath(folder, std::string(40, static_cast<char>('a' + folder.size() % 26)));
    auto chosen = state().settings.settingsGet();
    chosen.SaveDir = folder;
    ASSERT_EQ(state().settings.settingsSave(chosen).error(), "");
    const std::string audio = patternBytes(1500);
    upstream.answer(200, audio);
    const std::string path = joinPath(folder, "Night-Drive-42.mp3");
    expectSaved(get("/native/save?id=42&title=Night%20Drive"), path, withTag("Night Drive", "", "42", audio));
    EXPECT_FALSE(fs::exists(vt::test::fromUtf8(path + ".part")));
    ASSERT_EQ(state().library.libList().size(), 1u);
    EXPECT_EQ(state().library.libList()[0].File, path);
    EXPECT_EQ(state().library.libList()[0].Size,
              static_cast<std::int64_t>(withTag("Night Drive", "", "42", audio).size()));
}

#ifdef _WIN32
// Windows refuses to replace a file another program has open; after waiting a while for it, the save
// ends with the rename's error, saying it gave up, and leaves no partial file.
TEST_F(SaveTest, ARenameRefusedAllAlongIs500AndLeavesNoPartialFile) {
    const std::string path = saved("Song-9.mp3");
    fs::create_directories(vt::test::fromUtf8(musicFolder()));
    writeFile(path, "short"); // not a track: fetched again
    const HANDLE held = CreateFileW(vt::test::fromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    upstream.answer(200, patternBytes(2000));
    auto r = get("/native/save?id=9&title=Song");
    CloseHandle(held);
    EXPECT_EQ(r.status, 500);
    const std::string error = nlohmann::json::parse(r.body).value("error", "");
    EXPECT_EQ(error.rfind("rename " + path + ".part " + path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("; gave up after "), std::string::npos) << error;
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Song-9.mp3"});
    EXPECT_EQ(readFile(path), "short");
    EXPECT_TRUE(libraryUntouched());
}
#endif

TEST_F(SaveTest, SameIdUnderAnotherTitleKeepsOnlyTheNewerPathInTheLibrary) {
    upstream.answer(200, patternBytes(1500));
    EXPECT_EQ(get("/native/save?id=5&title=First").status, 200);
    EXPECT_EQ(get("/native/save?id=5&title=Second").status, 200);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"First-5.mp3", "Second-5.mp3"}));
    auto list = state().library.libList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].File, saved("Second-5.mp3"));
    EXPECT_EQ(list[0].Title, "Second");
}

class OverlappingSaveTest : public SaveTest, public ::testing::WithParamInterface<const char*> {};

// The second title names the same file as the first: the same text, or on Windows, which ignores letter
// case in names, the same text in other letters.
TEST_P(OverlappingSaveTest, OfOneFileGiveOneWholeFile) {
    const std::string audio = patternBytes(300000);
    upstream.answer(200, audio);
    upstream.holdReplies();
    const std::string path = saved("Song-3.mp3");
    const std::string secondTitle = GetParam();

    vt::test::Reply first, second;
    std::thread a([&] { first = get("/native/save?id=3&title=Song"); });
    ASSERT_TRUE(upstream.waitForArrivals(1));
    std::thread b([&] { second = get("/native/save?id=3&title=" + secondTitle); });
    // The second save must be queued behind the first before the first may finish.
    for (int i = 0; i < 4000 && state().saveLocks.holders(path) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(state().saveLocks.holders(path), 2);
    upstream.release();
    a.join();
    b.join();

    const std::string file = withTag("Song", "", "3", audio);
    EXPECT_EQ(first.body, "{\"ok\":true,\"path\":\"" + inJson(path) +
                              "\",\"size\":" + std::to_string(file.size()) + "}\n");
    EXPECT_EQ(second.body,
              "{\"cached\":true,\"ok\":true,\"path\":\"" + inJson(saved(secondTitle + "-3.mp3")) + "\"}\n");
    EXPECT_EQ(upstream.arrivals().size(), 1u);
    EXPECT_EQ(readFile(path), file);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Song-3.mp3"});
    EXPECT_EQ(state().library.libList().size(), 1u);
    EXPECT_EQ(state().saveLocks.holders(path), 0);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Titles, OverlappingSaveTest, ::testing::Values("Song", "SONG", "song"));
#else
INSTANTIATE_TEST_SUITE_P(Titles, OverlappingSaveTest, ::testing::Values("Song"));
#endif

} // namespace
