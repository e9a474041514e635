// The library keeps the user's music: a save folder that is away (a drive unplugged, a share offline) keeps
// its entries and is not made anew by a listing; the saved files rebuild the entries the index lost (no
// index, a mount point left empty, a file renamed by hand); files that are not ours are left alone.
#include "bridge/native_fixture.hpp"
#include "http/url.hpp"
#include "store/time_stamp.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vt::platform::joinPath;
using vt::test::fromUtf8;
using vt::test::NativeRoutesTest;
using vt::test::patternBytes;
using vt::test::readFile;
using vt::test::writeFile;

struct Saved {
    std::string id, title, genre, length, path;
};

class LibraryKeepTest : public NativeRoutesTest {
  protected:
    // Saves a track as the page does; the service's audio has no tag, so it gets ours.
    Saved save(const std::string& id, const std::string& title, const std::string& genre,
               const std::string& length) {
        upstream.answer(200, patternBytes(3000, static_cast<char>('a' + id.size())));
        using vt::http::escapeQueryValue;
        auto r = get("/native/save?id=" + escapeQueryValue(id) + "&title=" + escapeQueryValue(title) +
                     "&genre=" + escapeQueryValue(genre) + "&length=" + escapeQueryValue(length));
        EXPECT_EQ(r.status, 200) << r.body;
        return {id, title, genre, length, nlohmann::json::parse(r.body).value("path", "")};
    }
    std::vector<Saved> saveThree() {
        return {save("42", "Night Drive", "Synthwave", "3:12"),
                save("a-7", "\xE5\xA4\x9C\xE3\x81\xAE Song", "", "1:05:00"), save("9", "Plain", "Jazz", "")};
    }
    nlohmann::json listing() {
        auto r = get("/native/library");
        EXPECT_EQ(r.status, 200);
        return nlohmann::json::parse(r.body);
    }
    // The listed entries by id.
    std::map<std::string, nlohmann::json> listed() {
        std::map<std::string, nlohmann::json> byId;
        const nlohmann::json whole = listing();
        for (const auto& e : whole["entries"])
            byId[e["id"].get<std::string>()] = e;
        return byId;
    }
    std::string indexFile() const { return joinPath(dataFolder(), "library.json"); }
    void restart() { startBridge(bridgeConfig()); }
    void chooseSaveFolder(const std::string& folder) {
        vt::store::settings chosen = state().settings.settingsGet();
        chosen.SaveDir = folder;
        ASSERT_EQ(state().settings.settingsSave(chosen).error(), "");
    }
    // Checks that the listing gives exactly these tracks, each as saved, its file playing from disk.
    void expectListed(const std::vector<Saved>& tracks) {
        const auto byId = listed();
        ASSERT_EQ(byId.size(), tracks.size());
        for (const Saved& t : tracks) {
            SCOPED_TRACE(t.id);
            ASSERT_EQ(byId.count(t.id), 1u);
            const nlohmann::json& e = byId.at(t.id);
            EXPECT_EQ(e.value("title", ""), t.title);
            EXPECT_EQ(e.value("genre", ""), t.genre);
            EXPECT_EQ(e.value("length", ""), t.length);
            EXPECT_EQ(e.value("file", ""), t.path);
            EXPECT_EQ(e.value("size", -1), static_cast<std::int64_t>(fs::file_size(fromUtf8(t.path))));
            auto played = get("/native/file/" + vt::http::escapePathSegment(t.id));
            EXPECT_EQ(played.status, 200);
            EXPECT_EQ(played.body, readFile(t.path));
        }
    }
};

TEST_F(LibraryKeepTest, AFolderAwayKeepsItsEntriesAndTheListingMakesNoFolder) {
    const std::string drive = home.dir().file("drive");
    const std::string folder = joinPath(joinPath(drive, "Music"), "Veltrino");
    chooseSaveFolder(folder);
    const std::vector<Saved> tracks = saveThree();
    expectListed(tracks);
    const std::string index = readFile(indexFile());

    fs::rename(drive, drive + ".away"); // the drive unplugged
    for (int run = 0; run < 2; ++run) { // and again after a restart while it is away
        SCOPED_TRACE(run);
        const nlohmann::json away = listing();
        EXPECT_EQ(away["count"], 0);
        EXPECT_EQ(away["entries"], nlohmann::json::array());
        EXPECT_EQ(away["dir"], folder);
        EXPECT_EQ(away["unreachable"], (nlohmann::json{{"count", 3}, {"dirs", {folder}}}));
        EXPECT_FALSE(fs::exists(drive)) << "a listing made the folder where the drive was";
        EXPECT_EQ(readFile(indexFile()), index);
        EXPECT_EQ(get("/native/file/42").status, 404);
        restart();
    }

    fs::rename(drive + ".away", drive); // and back
    expectListed(tracks);
    EXPECT_EQ(listing()["unreachable"]["count"], 0);
    EXPECT_EQ(readFile(indexFile()), index);
}

TEST_F(LibraryKeepTest, AMountPointLeftEmptyLosesNothingOnceTheFilesReturn) {
    const std::vector<Saved> tracks = saveThree();
    const std::string aside = home.dir().file("aside");
    fs::create_directories(aside);
    for (const Saved& t : tracks)
        fs::rename(fromUtf8(t.path), fromUtf8(joinPath(aside, vt::platform::fileNameOf(t.path))));
    EXPECT_EQ(listing()["count"], 0); // the folder is there and every file gone: dropped
    EXPECT_EQ(listing()["unreachable"]["count"], 0);

    for (const Saved& t : tracks)
        fs::rename(fromUtf8(joinPath(aside, vt::platform::fileNameOf(t.path))), fromUtf8(t.path));
    expectListed(tracks);
}

TEST_F(LibraryKeepTest, WithoutAnIndexEveryEntryIsRebuiltFromTheSavedFiles) {
    const std::vector<Saved> tracks = saveThree();
    fs::remove(indexFile()); // a new machine with the music folder copied over
    restart();
    expectListed(tracks);
    for (const auto& [id, e] : listed()) {
        const auto modified = fs::last_write_time(fromUtf8(e["file"].get<std::string>()));
        const auto seconds =
            std::chrono::system_clock::to_time_t(fs::file_time_type::clock::to_sys(modified));
        EXPECT_EQ(e["savedAt"], vt::store::formatStamp(seconds)) << id;
    }
    const auto stored = nlohmann::json::parse(readFile(indexFile()));
    EXPECT_EQ(stored.size(), 3u) << "the rebuilt entries are written";
}

TEST_F(LibraryKeepTest, AFileRenamedByHandKeepsItsOneEntry) {
    Saved track = save("42", "Night Drive", "Synthwave", "3:12");
    const std::string renamed = joinPath(musicFolder(), "my favourite song.mp3");
    fs::rename(track.path, renamed);
    track.path = renamed;
    expectListed({track});
    const auto stored = nlohmann::json::parse(readFile(indexFile()));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["file"], renamed);
    restart();
    expectListed({track});
}

TEST_F(LibraryKeepTest, ACopyOfATrackWhoseFileIsThereMakesNoTwin) {
    const Saved track = save("42", "Night Drive", "Synthwave", "3:12");
    fs::copy_file(track.path, joinPath(musicFolder(), "copy.mp3"));
    fs::remove(indexFile());
    restart();
    const auto byId = listed();
    ASSERT_EQ(byId.size(), 1u);
    // Of the two, the first by name is taken: "Night-Drive-42.mp3" sorts before "copy.mp3".
    EXPECT_EQ(byId.at("42")["file"], track.path);
}

TEST_F(LibraryKeepTest, FilesThatAreNotOursAreLeftAlone) {
    save("42", "Night Drive", "Synthwave", "3:12");
    const std::string index = readFile(indexFile());
    const std::string fixtures = std::string(VT_SOURCE_DIR) + "/tests/unit/id3_fixtures/";
    fs::copy_file(fixtures + "mutagen_v23_foreign.mp3", joinPath(musicFolder(), "Somebody Else - Cafe.mp3"));
    fs::copy_file(fixtures + "mutagen_v24_foreign.mp3", joinPath(musicFolder(), "Around-the-World.mp3"));
    writeFile(joinPath(musicFolder(), "notes.mp3"), patternBytes(4000));
    writeFile(joinPath(musicFolder(), "Tiny-5.mp3"), patternBytes(1024)); // no larger than a save allows
    writeFile(joinPath(musicFolder(), "Night-Drive-42.mp3.part"), patternBytes(4000));
    fs::create_directories(joinPath(musicFolder(), "Sub-77.mp3")); // a folder
    writeFile(joinPath(joinPath(musicFolder(), "Sub-77.mp3"), "Deep-78.mp3"), patternBytes(4000));
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(readFile(indexFile()), index);
}

TEST_F(LibraryKeepTest, AFileNamedAsASaveNamesItIsTakenByItsName) {
    fs::create_directories(musicFolder());
    // No tag, and a tag that lies about its size: the name gives the id and the title.
    const std::string untagged = joinPath(musicFolder(), "Old-Song-77.mp3");
    writeFile(untagged, patternBytes(4000));
    std::string lying = std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + "TIT2" + patternBytes(3000);
    const std::string lyingPath = joinPath(musicFolder(), "Liar-78.mp3");
    writeFile(lyingPath, lying);
    const auto byId = listed();
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId.at("77")["title"], "Old Song");
    EXPECT_EQ(byId.at("77")["file"], untagged);
    EXPECT_EQ(byId.at("78")["title"], "Liar");
    EXPECT_EQ(get("/native/file/78").body, lying);
}

TEST_F(LibraryKeepTest, ALinkPlantedInTheSaveFolderIsNotFollowed) {
    const Saved track = save("42", "Night Drive", "Synthwave", "3:12");
    const std::string outside = home.dir().file("outside.mp3");
    fs::copy_file(track.path, outside);
    fs::remove(track.path);
    std::error_code made;
    fs::create_symlink(outside, joinPath(musicFolder(), "Planted-43.mp3"), made);
    if (made) GTEST_SKIP() << "no symbolic link can be made here: " << made.message();
    fs::remove(indexFile());
    restart();
    EXPECT_EQ(listed().size(), 0u);
}

// What the user removed stays removed: neither the file kept at a "forget" nor an older copy saved under
// another title (not indexed since) is taken back by the next look at the folder, nor by the next start's;
// a new save brings it.
TEST_F(LibraryKeepTest, ATrackRemovedIsNotFoundAgainUntilSavedAgain) {
    const Saved kept = save("42", "Night Drive", "Synthwave", "3:12");
    EXPECT_EQ(get("/native/forget?id=42").status, 200);
    const Saved older = save("7", "First Title", "", "");
    const Saved newer = save("7", "Second Title", "", "");
    EXPECT_EQ(get("/native/forget?id=7&delete=1").status, 200);
    EXPECT_FALSE(fs::exists(newer.path));
    writeFile(joinPath(musicFolder(), "other.txt"), "the folder changes");
    EXPECT_EQ(listed().size(), 0u);
    EXPECT_TRUE(fs::exists(kept.path));
    EXPECT_TRUE(fs::exists(older.path));
    restart();
    EXPECT_EQ(listed().size(), 0u) << "a restart took back what was removed";
    save("42", "Night Drive", "Synthwave", "3:12");
    EXPECT_EQ(listed().size(), 1u);
    restart();
    EXPECT_EQ(listed().size(), 1u) << "saved again, it stays after a restart";
}

#ifdef _WIN32
// The folder away on Windows: a drive letter that is gone (an unplugged disk), a share that is offline.
TEST_F(LibraryKeepTest, ADriveLetterThatIsGoneKeepsItsEntries) {
    std::string drive;
    for (char letter = 'Q'; letter <= 'Z' && drive.empty(); ++letter)
        if (!fs::exists(std::string(1, letter) + ":\\")) drive = std::string(1, letter) + ":";
    if (drive.empty()) GTEST_SKIP() << "every drive letter from Q: on is in use";
    const std::string folder = drive + "\\Music\\Veltrino";
    const std::string share = "\\\\127.0.0.1\\no-such-share\\Music";
    const std::vector<vt::store::libEntry> entries = {
        {"1", "One", "", "", folder + "\\One-1.mp3", 3000, "2024-01-02T00:00:00Z"},
        {"2", "Two", "", "", folder + "\\Two-2.mp3", 3000, "2024-01-01T00:00:00Z"},
        {"3", "Three", "", "", share + "\\Three-3.mp3", 3000, "2024-01-03T00:00:00Z"}};
    srv.reset();
    fs::create_directories(dataFolder());
    const std::string index = vt::store::encodeLibrary(entries);
    writeFile(indexFile(), index);
    restart();
    chooseSaveFolder(folder);
    const nlohmann::json away = listing();
    EXPECT_EQ(away["count"], 0);
    EXPECT_EQ(away["dir"], folder);
    EXPECT_EQ(away["unreachable"], (nlohmann::json{{"count", 3}, {"dirs", {folder, share}}}));
    EXPECT_EQ(readFile(indexFile()), index);
    EXPECT_FALSE(fs::exists(musicFolder())) << "the listing made the default folder in the drive's stead";
}
#endif

} // namespace
