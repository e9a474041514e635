#include "appdata/log.hpp"
#include "platform/folders.hpp"
#include "store/library.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using vt::store::libEntry;
namespace fs = std::filesystem;

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::vector<std::string> idsOf(const std::vector<libEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries)
        ids.push_back(e.ID);
    return ids;
}

class LibraryTest : public ::testing::Test {
  protected:
    vt::test::TestFolders home;
    std::unique_ptr<vt::store::Library> lib = std::make_unique<vt::store::Library>(libFile());

    void SetUp() override { ASSERT_TRUE(vt::appdata::openLogFile(home.dir().file("test.log"))); }
    void TearDown() override { vt::appdata::closeLogFile(); }

    std::string libFile() const { return vt::platform::joinPath(home.dataFolder(), "library.json"); }
    std::string log() const { return vt::test::readFile(home.dir().file("test.log")); }
    // A file of `size` bytes in the save folder, and an entry for it.
    libEntry saved(const std::string& id, const std::string& savedAt, std::size_t size = 10) {
        std::string path = home.dir().file("track-" + id + ".mp3");
        vt::test::writeFile(path, std::string(size, 'x'));
        return libEntry{id, "Title " + id, "", "", path, static_cast<std::int64_t>(size), savedAt};
    }
    // As at the next start of the program: the index is read again from the file.
    void restart() { lib = std::make_unique<vt::store::Library>(libFile()); }
};

TEST_F(LibraryTest, FileHasTheWrittenFormExactly) {
    EXPECT_EQ(lib->libAdd({"41", "<b>&", "Jazz", "2:00", "C:\\Users\\me\\Music\\Veltrino\\b-41.mp3", 1234,
                           "2024-05-01T13:40:00+02:00"})
                  .error(),
              "");
    EXPECT_EQ(
        lib->libAdd({"42", "Plain", "", "", "/music/Plain-42.mp3", 2048, "2024-05-01T13:45:00Z"}).error(),
        "");
    const char* expected = R"([
  {
    "id": "42",
    "title": "Plain",
    "file": "/music/Plain-42.mp3",
    "size": 2048,
    "savedAt": "2024-05-01T13:45:00Z"
  },
  {
    "id": "41",
    "title": "\u003cb\u003e\u0026",
    "genre": "Jazz",
    "length": "2:00",
    "file": "C:\\Users\\me\\Music\\Veltrino\\b-41.mp3",
    "size": 1234,
    "savedAt": "2024-05-01T13:40:00+02:00"
  }
])";
    EXPECT_EQ(vt::test::readFile(libFile()), expected);
    EXPECT_FALSE(fs::exists(libFile() + ".tmp"));
}

TEST_F(LibraryTest, EmptiedIndexIsWrittenAsEmptyBrackets) {
    EXPECT_EQ(lib->libAdd(saved("1", "2024")).error(), "");
    ASSERT_TRUE(lib->libRemove("1", false).removed);
    EXPECT_EQ(vt::test::readFile(libFile()), "[]");
}

TEST_F(LibraryTest, WrittenFileReadsBackEntryForEntry) {
    libEntry a{"1", "Title \"quoted\" \\ \t", "Rock", "3:00", "/a b/c.mp3", 99, "2024-05-01T10:00:00+02:00"};
    libEntry b{"2", "\xE2\x80\xA8 line sep", "", "", "/x.mp3", 0, ""};
    EXPECT_EQ(lib->libAdd(a).error(), "");
    EXPECT_EQ(lib->libAdd(b).error(), "");
    restart();
    for (const libEntry& want : {a, b}) {
        auto [got, found] = lib->libFind(want.ID);
        ASSERT_TRUE(found) << want.ID;
        EXPECT_EQ(got.Title, want.Title);
        EXPECT_EQ(got.Genre, want.Genre);
        EXPECT_EQ(got.Length, want.Length);
        EXPECT_EQ(got.File, want.File);
        EXPECT_EQ(got.Size, want.Size);
        EXPECT_EQ(got.SavedAt, want.SavedAt);
    }
}

TEST_F(LibraryTest, InvalidUTF8InATitleIsStoredAsReplacementCharacters) {
    EXPECT_EQ(lib->libAdd({"7", "bad\xFF\xC3", "", "", "/x.mp3", 1, "t"}).error(), "");
    std::string text = vt::test::readFile(libFile());
    EXPECT_NE(text.find("bad\xEF\xBF\xBD"), std::string::npos) << text;
    restart();
    auto [entry, found] = lib->libFind("7");
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.Title.substr(0, 6), "bad\xEF\xBF\xBD");
    EXPECT_EQ(countOf(log(), "library index unreadable"), 0);
}

struct DecodeCase {
    const char* name;
    std::string content;
    bool unreadable;                // the log line is written and the index starts empty
    std::vector<std::string> found; // ids that libFind finds afterwards
};

class LibraryDecodeTest : public LibraryTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(LibraryDecodeTest, ReadsAllOrNothing) {
    const DecodeCase& c = GetParam();
    vt::test::writeFile(libFile(), c.content);
    bool firstFound = lib->libFind("1").second;
    lib->libFind("2");
    lib->libFind("1");
    EXPECT_EQ(countOf(log(), "library index unreadable, starting fresh: "), c.unreadable ? 1 : 0) << log();
    for (const std::string& id : c.found)
        EXPECT_TRUE(lib->libFind(id).second) << id;
    if (c.unreadable) {
        EXPECT_FALSE(firstFound);
    }
    // Reading never writes.
    EXPECT_EQ(vt::test::readFile(libFile()), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryDecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", true, {}}, DecodeCase{"WhiteSpaceOnly", " \n", true, {}},
        DecodeCase{"NotJSON", "hello", true, {}},
        DecodeCase{"Truncated", R"([{"id":"1","title":"a)", true, {}},
        DecodeCase{"Object", R"({"id":"1"})", true, {}}, DecodeCase{"Text", R"("1")", true, {}},
        DecodeCase{"SizeAsText", R"([{"id":"1","size":"12"}])", true, {}},
        DecodeCase{"SizeWithFraction", R"([{"id":"1","size":1.5}])", true, {}},
        DecodeCase{"SizeWithExponent", R"([{"id":"1","size":1e2}])", true, {}},
        DecodeCase{"SizeOutOfRange", R"([{"id":"1","size":9223372036854775808}])", true, {}},
        DecodeCase{"IdAsNumber", R"([{"id":1}])", true, {}},
        DecodeCase{"WrongTypeInLaterEntry", R"([{"id":"1"},{"id":"2","savedAt":false}])", true, {}},
        DecodeCase{"ElementNotAnObject", R"([{"id":"1"},3])", true, {}},
        DecodeCase{"TrailingContent", R"([{"id":"1"}] [])", true, {}}, DecodeCase{"Null", "null", false, {}},
        DecodeCase{"EmptyArray", " [ ] ", false, {}},
        DecodeCase{"NullFieldsAndUnknownKeys",
                   R"([{"id":"1","size":null,"title":null,"extra":{"deep":[1,[2]]},"n":1.5}])",
                   false,
                   {"1"}},
        DecodeCase{"KeysInAnyCase", R"([{"ID":"1"},{"Id":"2"}])", false, {"1", "2"}},
        DecodeCase{"NullElementIsAnEmptyEntry", R"([null,{"id":"2"}])", false, {"", "2"}},
        DecodeCase{"LargestSize", R"([{"id":"1","size":9223372036854775807}])", false, {"1"}},
        DecodeCase{
            "InvalidUTF8AndHalfSurrogates", "[{\"id\":\"1\",\"title\":\"a\xFF\\ud800\"}]", false, {"1"}},
        DecodeCase{"NegativeSize", R"([{"id":"1","size":-5}])", false, {"1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, UnreadableFileIsReplacedAtTheNextWrite) {
    vt::test::writeFile(libFile(), "[{\"id\":\"1\",\"size\":\"12\"}]");
    EXPECT_EQ(lib->libAdd(saved("2", "2024")).error(), "");
    restart();
    EXPECT_FALSE(lib->libFind("1").second);
    EXPECT_TRUE(lib->libFind("2").second);
}

TEST_F(LibraryTest, HugeAndDeeplyNestedFilesDoNotCrash) {
    vt::test::writeFile(libFile(), std::string(2'000'000, '['));
    EXPECT_FALSE(lib->libFind("1").second);
    EXPECT_EQ(countOf(log(), "library index unreadable"), 1);

    restart();
    std::string deep = "[{\"id\":\"1\",\"x\":" + std::string(500'000, '[') + std::string(500'000, ']') + "}]";
    vt::test::writeFile(libFile(), deep);
    EXPECT_TRUE(lib->libFind("1").second);

    restart();
    std::string many = "[";
    for (int i = 0; i < 50'000; ++i)
        many += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\"}";
    many += "]";
    vt::test::writeFile(libFile(), many);
    EXPECT_TRUE(lib->libFind("49999").second);
}

TEST_F(LibraryTest, MissingFileGivesAnEmptyIndexAndWritesNothing) {
    EXPECT_TRUE(lib->libList().empty());
    EXPECT_FALSE(lib->libFind("1").second);
    EXPECT_FALSE(lib->libRemove("1", true).removed);
    EXPECT_FALSE(fs::exists(libFile()));
    EXPECT_EQ(countOf(log(), "library index"), 0);
}

TEST_F(LibraryTest, NewestSavedComesFirst) {
    EXPECT_EQ(lib->libAdd(saved("A", "2024-05-01T10:00:00Z")).error(), "");
    EXPECT_EQ(lib->libAdd(saved("B", "2024-05-01T11:00:00Z")).error(), "");
    EXPECT_EQ(lib->libAdd(saved("C", "2024-05-01T12:00:00Z")).error(), "");
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"C", "B", "A"}));
    std::string text = vt::test::readFile(libFile());
    EXPECT_LT(text.find("\"C\""), text.find("\"B\""));
    EXPECT_LT(text.find("\"B\""), text.find("\"A\""));
}

TEST_F(LibraryTest, ReplacedEntryKeepsItsPlaceWithTheNewFields) {
    EXPECT_EQ(lib->libAdd(saved("A", "same")).error(), "");
    EXPECT_EQ(lib->libAdd(saved("B", "same")).error(), "");
    EXPECT_EQ(lib->libAdd(saved("C", "same")).error(), "");
    libEntry again = saved("B", "same");
    again.Title = "Second save";
    EXPECT_EQ(lib->libAdd(again).error(), "");
    auto list = lib->libList();
    EXPECT_EQ(idsOf(list), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(list[1].Title, "Second save");
    restart();
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(LibraryTest, ListingSortsBySavedAtTextStably) {
    // Index order (front first): z4, z3, z2, z1, e, y, x.
    EXPECT_EQ(lib->libAdd(saved("x", "2024-05-01T10:00:00+02:00")).error(),
              ""); // 08:00Z, but greater as text
    EXPECT_EQ(lib->libAdd(saved("y", "2024-05-01T09:00:00Z")).error(), "");
    EXPECT_EQ(lib->libAdd(saved("e", "")).error(), "");
    for (const char* id : {"z1", "z2", "z3", "z4"})
        EXPECT_EQ(lib->libAdd(saved(id, "2023-01-01T00:00:00Z")).error(), "");
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"x", "y", "z4", "z3", "z2", "z1", "e"}));
}

TEST_F(LibraryTest, ListingDropsEntriesWhoseFileIsGoneAndRewritesTheFile) {
    libEntry a = saved("A", "1"), b = saved("B", "2"), c = saved("C", "3");
    libEntry noPath{"D", "t", "", "", "", 0, "4"};
    for (const auto& e : {a, b, c, noPath})
        EXPECT_EQ(lib->libAdd(e).error(), "");
    fs::remove(b.File);
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"C", "A"}));
    std::string text = vt::test::readFile(libFile());
    EXPECT_EQ(text.find("\"B\""), std::string::npos);
    EXPECT_EQ(text.find("\"D\""), std::string::npos);
    restart();
    EXPECT_FALSE(lib->libFind("B").second);
    EXPECT_TRUE(lib->libFind("A").second);
}

TEST_F(LibraryTest, EntriesAsIndexedLookAtNoFile) {
    libEntry a = saved("A", "1"), b = saved("B", "2");
    for (const auto& e : {a, b})
        EXPECT_EQ(lib->libAdd(e).error(), "");
    const std::string before = vt::test::readFile(libFile());
    fs::remove(b.File);
    EXPECT_EQ(idsOf(lib->libEntries()), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(vt::test::readFile(libFile()), before);
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"A"}));
    EXPECT_EQ(idsOf(lib->libEntries()), (std::vector<std::string>{"A"}));
}

// Entries are kept whenever the folder of their file cannot be read: a folder gone (a drive away), a path
// through a file; counted once each with their folders in index order, and their stored sizes kept. Only a
// file gone from a folder that reads is dropped.
TEST_F(LibraryTest, EntriesWhoseFolderIsAwayAreKeptAndCounted) {
    const std::string usb = home.dir().file("usb"), share = home.dir().file("share");
    const std::string notAFolder = home.dir().file("plain.txt");
    fs::create_directories(usb);
    fs::create_directories(share);
    vt::test::writeFile(notAFolder, "x");
    const auto at = [](const std::string& folder, const std::string& id) {
        return libEntry{id, "t", "", "", vt::platform::joinPath(folder, id + ".mp3"), 7, id};
    };
    const std::vector<libEntry> entries = {at(usb, "u1"),        at(share, "s1"),    at(usb, "u2"),
                                           at(notAFolder, "p1"), saved("here", "9"), saved("gone", "8")};
    for (const libEntry& e : entries)
        if (e.ID != "here" && e.ID != "gone") vt::test::writeFile(e.File, "0123456789");
    vt::test::writeFile(libFile(), vt::store::encodeLibrary(entries));
    fs::remove(entries[5].File);
    fs::rename(usb, usb + ".away");
    fs::rename(share, share + ".away");

    const vt::store::libListing listing = lib->libList(std::string());
    EXPECT_EQ(idsOf(listing.entries), (std::vector<std::string>{"here"}));
    EXPECT_EQ(listing.unreachable.count, 4);
    EXPECT_EQ(listing.unreachable.dirs, (std::vector<std::string>{usb, share, notAFolder}));
    const std::vector<libEntry> stored = *vt::store::decodeLibrary(vt::test::readFile(libFile()));
    EXPECT_EQ(idsOf(stored), (std::vector<std::string>{"u1", "s1", "u2", "p1", "here"}));
    EXPECT_EQ(stored[0].Size, 7) << "the size of a file out of reach is kept as stored";

    fs::rename(usb + ".away", usb);
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"u2", "u1", "here"})); // by savedAt text
}

// The save folder is read again only when its modification time moved: a listing with nothing changed
// walks no folder, and a folder whose time moved is read at the next listing.
TEST_F(LibraryTest, TheSaveFolderIsReadAgainOnlyWhenItsTimeMoves) {
    const std::string folder = home.dir().file("music");
    fs::create_directories(folder);
    const auto setTime = [&](int secondsAgo) {
        std::error_code set;
        fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo), set);
        return !set;
    };
    vt::test::writeFile(vt::platform::joinPath(folder, "First-1.mp3"), std::string(2000, 'a'));
    // The standard library of the Windows build opens no folder to set its time (Wine says no access).
    if (!setTime(3600)) GTEST_SKIP() << "a folder's modification time cannot be set here";
    EXPECT_EQ(idsOf(lib->libList(folder).entries), (std::vector<std::string>{"1"}));

    vt::test::writeFile(vt::platform::joinPath(folder, "Second-2.mp3"), std::string(2000, 'b'));
    ASSERT_TRUE(setTime(3600)); // as if nothing had changed
    EXPECT_EQ(idsOf(lib->libList(folder).entries), (std::vector<std::string>{"1"}));
    ASSERT_TRUE(setTime(3500));
    EXPECT_EQ(lib->libList(folder).entries.size(), 2u);
}

// library.json writes a path's broken bytes as U+FFFD; the file is found again by its name on disk, so
// neither a listing nor a restart drops it, and the file keeps its stored text.
TEST_F(LibraryTest, StoredPathWithBrokenBytesStillNamesItsFile) {
#ifdef _WIN32
    GTEST_SKIP() << "names on Windows are UTF-16 text: none is broken UTF-8";
#endif
    const std::string broken = "caf\xE9";
    const std::string written = "caf\xEF\xBF\xBD";
    struct Case {
        std::string folder, name;
    };
    const Case cases[] = {
        {broken, "a.mp3"}, {"ok", broken + ".mp3"}, {broken, broken + "-" + broken + ".mp3"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.folder + "/" + c.name));
        const std::string id = std::to_string(++n);
        const std::string folder = home.dir().file("s" + id + "-" + c.folder);
        fs::create_directories(folder);
        const std::string path = folder + "/" + c.name;
        vt::test::writeFile(path, "abc");
        EXPECT_EQ(lib->libAdd({id, "t", "", "", path, 3, "1"}).error(), "");
        restart();
        auto listed = lib->libList();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].File, path);
        EXPECT_EQ(listed[0].Size, 3);
        EXPECT_NE(vt::test::readFile(libFile()).find(written), std::string::npos);
        EXPECT_EQ(vt::test::readFile(libFile()).find(broken), std::string::npos);
        EXPECT_TRUE(lib->libRemove(id, true).removed);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(LibraryTest, StoredPathThatReadsAsTwoNamesOnDiskIsNotTaken) {
#ifdef _WIN32
    GTEST_SKIP() << "names on Windows are UTF-16 text: none is broken UTF-8";
#endif
    const std::string folder = home.dir().file("two");
    fs::create_directories(folder);
    vt::test::writeFile(folder + "/caf\xE9.mp3", "abc");
    vt::test::writeFile(folder + "/caf\xE8.mp3", "abcd");
    EXPECT_EQ(lib->libAdd({"1", "t", "", "", folder + "/caf\xE9.mp3", 3, "1"}).error(), "");
    restart();
    EXPECT_TRUE(lib->libList().empty());
}

TEST_F(LibraryTest, ListingShowsCurrentSizesAndStoresThemOnlyWithARewrite) {
    libEntry a = saved("A", "1", 10), b = saved("B", "2", 10);
    EXPECT_EQ(lib->libAdd(a).error(), "");
    EXPECT_EQ(lib->libAdd(b).error(), "");
    vt::test::writeFile(a.File, std::string(25, 'y'));
    std::string before = vt::test::readFile(libFile());
    auto list = lib->libList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Size, 25);
    EXPECT_EQ(vt::test::readFile(libFile()), before);
    EXPECT_EQ(lib->libFind("A").first.Size, 10);

    fs::remove(b.File);
    lib->libList();
    EXPECT_EQ(lib->libFind("A").first.Size, 25);
    EXPECT_NE(vt::test::readFile(libFile()).find("\"size\": 25"), std::string::npos);
}

// A large index with entries gone here and there: every kept entry carries its own file's size, in
// newest-first order, and exactly the entries whose file is gone leave the index.
TEST_F(LibraryTest, LargeListingChecksEveryFileOnce) {
    constexpr int count = 6000;
    std::vector<libEntry> entries;
    for (int i = 0; i < count; ++i) {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "t%05d", (i * 7919) % count); // saved out of index order
        libEntry e = saved(std::to_string(i), stamp, static_cast<std::size_t>(i % 13));
        e.Size = -1; // the listing must show the size on disk
        entries.push_back(e);
    }
    for (int i = 0; i < count; i += 487)
        fs::remove(entries[static_cast<std::size_t>(i)].File);
    std::vector<libEntry> kept;
    for (int i = 0; i < count; ++i)
        if (i % 487 != 0) kept.push_back(entries[static_cast<std::size_t>(i)]);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const libEntry& a, const libEntry& b) { return a.SavedAt > b.SavedAt; });
    vt::test::writeFile(libFile(), vt::store::encodeLibrary(entries));

    auto list = lib->libList();
    ASSERT_EQ(list.size(), kept.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].ID, kept[i].ID) << i;
        EXPECT_EQ(list[i].Size, std::stoi(list[i].ID) % 13) << list[i].ID;
        EXPECT_EQ(list[i].File, kept[i].File);
    }
    restart();
    EXPECT_EQ(idsOf(lib->libList()), idsOf(list));
}

TEST_F(LibraryTest, ListingIsTheCallersOwnCopy) {
    EXPECT_EQ(lib->libAdd(saved("A", "1")).error(), "");
    auto list = lib->libList();
    list[0].Title = "changed";
    EXPECT_EQ(lib->libFind("A").first.Title, "Title A");
}

TEST_F(LibraryTest, RemoveKeepsOrDeletesTheFile) {
    libEntry a = saved("A", "1"), b = saved("B", "2");
    EXPECT_EQ(lib->libAdd(a).error(), "");
    EXPECT_EQ(lib->libAdd(b).error(), "");
    EXPECT_TRUE(lib->libRemove("A", false).removed);
    EXPECT_TRUE(fs::exists(a.File));
    EXPECT_TRUE(lib->libRemove("B", true).removed);
    EXPECT_FALSE(fs::exists(b.File));
    restart();
    EXPECT_TRUE(lib->libList().empty());
}

TEST_F(LibraryTest, RemoveOfAFileAlreadyGoneStillRemovesTheEntry) {
    libEntry a = saved("A", "1");
    EXPECT_EQ(lib->libAdd(a).error(), "");
    fs::remove(a.File);
    EXPECT_TRUE(lib->libRemove("A", true).removed);
    EXPECT_FALSE(lib->libFind("A").second);
}

TEST_F(LibraryTest, RemoveOfAnUnknownIdWritesAndDeletesNothing) {
    libEntry a = saved("A", "1");
    // Hand-written, compact: any rewrite would change its form.
    std::string text = R"([{"id":"A","file":")" + a.File + R"("}])";
    vt::test::writeFile(libFile(), text);
    EXPECT_FALSE(lib->libRemove("a", true).removed);
    EXPECT_FALSE(lib->libRemove("A ", true).removed);
    EXPECT_EQ(vt::test::readFile(libFile()), text);
    EXPECT_TRUE(fs::exists(a.File));
}

TEST_F(LibraryTest, DuplicateIdsInAHandEditedFile) {
    vt::test::writeFile(libFile(), R"([{"id":"1","title":"first"},{"id":"2"},{"id":"1","title":"second"}])");
    EXPECT_EQ(lib->libFind("1").first.Title, "first");
    EXPECT_EQ(lib->libAdd({"1", "replaced", "", "", "/f", 1, "x"}).error(), "");
    restart();
    EXPECT_EQ(lib->libFind("1").first.Title, "replaced");
    EXPECT_TRUE(lib->libRemove("1", false).removed);
    EXPECT_FALSE(lib->libFind("1").second);
    EXPECT_TRUE(lib->libFind("2").second);
}

// A change is reported only once it is on disk: a failed write gives its error and leaves the index as it
// was, for a new entry, a replaced one and a removal alike.
TEST_F(LibraryTest, FailedWriteKeepsTheOldFileAndGivesTheError) {
    libEntry a = saved("A", "1");
    EXPECT_EQ(lib->libAdd(a).error(), "");
    std::string before = vt::test::readFile(libFile());
    fs::create_directory(libFile() + ".tmp"); // the temporary file cannot be made
    std::string error = lib->libAdd(saved("B", "2")).error();
    EXPECT_NE(error.find("library.json.tmp"), std::string::npos) << error;
    EXPECT_FALSE(lib->libFind("B").second);
    libEntry renamed = a;
    renamed.Title = "renamed";
    EXPECT_NE(lib->libAdd(renamed).error(), "");
    EXPECT_EQ(lib->libFind("A").first.Title, a.Title);
    EXPECT_EQ(vt::test::readFile(libFile()), before);
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"A"}));
    vt::store::libRemoval removal = lib->libRemove("A", true);
    EXPECT_TRUE(removal.removed);
    EXPECT_NE(removal.error.find("library.json.tmp"), std::string::npos) << removal.error;
    EXPECT_TRUE(lib->libFind("A").second);
    EXPECT_TRUE(fs::exists(a.File)) << "the file of an entry kept stays";
    EXPECT_EQ(vt::test::readFile(libFile()), before);
    fs::remove(libFile() + ".tmp");
    EXPECT_EQ(lib->libRemove("A", false).error, "");
    EXPECT_EQ(lib->libAdd(saved("B", "2")).error(), "");
    restart();
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"B"}));
}

TEST_F(LibraryTest, FindGivesAnEmptyEntryWhenMissing) {
    EXPECT_EQ(lib->libAdd({"1", "t", "g", "l", "/f", 5, "s"}).error(), "");
    auto [entry, found] = lib->libFind("2");
    EXPECT_FALSE(found);
    EXPECT_TRUE(entry.ID.empty() && entry.Title.empty() && entry.File.empty() && entry.SavedAt.empty());
    EXPECT_EQ(entry.Size, 0);
}

// The entries as a tree in record order, for the encoder to write: what the streamed forms must equal.
// The index keeps each entry's part of the file and encodes only the entries a change touches; a file read
// in some other form is encoded whole at the first write. Whatever came before, each write must be exactly
// the encoding of the whole index.
TEST_F(LibraryTest, EveryWriteIsTheEncodingOfTheWholeIndex) {
    libEntry p = saved("P", "1"), q = saved("Q", "2");
    // Hand-written and compact, as no write of ours makes it.
    // (A path as JSON text: Windows paths' backslashes doubled.)
    auto text = [](const std::string& path) { return nlohmann::json(path).dump(); };
    vt::test::writeFile(libFile(), R"([{"id":"P","title":"Title P","file":)" + text(p.File) +
                                       R"(,"size":10,"savedAt":"1"},{"id":"Q","title":"Title Q","file":)" +
                                       text(q.File) + R"(,"size":10,"savedAt":"2"}])");
    std::vector<libEntry> model{p, q}; // front first, as the index holds it
    auto add = [&](const libEntry& e) {
        EXPECT_EQ(lib->libAdd(e).error(), "");
        auto same = std::find_if(model.begin(), model.end(), [&](const libEntry& m) { return m.ID == e.ID; });
        if (same != model.end())
            *same = e;
        else
            model.insert(model.begin(), e);
    };
    auto remove = [&](const std::string& id) {
        ASSERT_TRUE(lib->libRemove(id, false).removed);
        std::erase_if(model, [&](const libEntry& m) { return m.ID == id; });
    };
    libEntry aAgain = saved("A", "5");
    aAgain.Title = "Saved again";
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a save onto the hand-written file", [&] { add(saved("A", "3")); }},
        {"a second save", [&] { add(saved("B", "4")); }},
        {"a save that replaces an entry", [&] { add(aAgain); }},
        {"a save after the replacement", [&] { add(saved("C", "6")); }},
        {"a removal", [&] { remove("P"); }},
        {"a save after the removal", [&] { add(saved("D", "7")); }},
        {"a listing that drops a gone file and stores a new size",
         [&] {
             fs::remove(model[2].File); // B
             vt::test::writeFile(q.File, std::string(25, 'y'));
             lib->libList();
             std::erase_if(model, [](const libEntry& m) { return m.ID == "B"; });
             model.back().Size = 25;
         }},
        {"a save after the listing", [&] { add(saved("E", "8")); }},
        {"removing every entry",
         [&] {
             for (const char* id : {"E", "D", "C", "A", "Q"})
                 remove(id);
         }},
        {"a save into the emptied index", [&] { add(saved("F", "9")); }},
        {"a save after that", [&] { add(saved("G", "99")); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        EXPECT_EQ(vt::test::readFile(libFile()), vt::store::encodeLibrary(model)) << "after " << name;
    }
    restart();
    EXPECT_EQ(idsOf(lib->libList()), (std::vector<std::string>{"G", "F"}));
}

vt::text::OrderedJson entriesTree(const std::vector<libEntry>& entries) {
    vt::text::OrderedJson list = vt::text::OrderedJson::array();
    for (const libEntry& e : entries) {
        vt::text::OrderedJson o = vt::text::OrderedJson::object();
        o["id"] = e.ID;
        o["title"] = e.Title;
        if (!e.Genre.empty()) o["genre"] = e.Genre;
        if (!e.Length.empty()) o["length"] = e.Length;
        o["file"] = e.File;
        o["size"] = e.Size;
        o["savedAt"] = e.SavedAt;
        list.push_back(std::move(o));
    }
    return list;
}

TEST(LibraryJSON, EntryObjectLeavesOutEmptyGenreAndLength) {
    auto list = vt::text::OrderedJson::parse(
        vt::store::encodeLibrary({{"1", "t", "g", "l", "/f", 5, "s"}, {"1", "t", "", "", "/f", 5, "s"}}));
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "genre", "length", "file", "size", "savedAt"}));
    EXPECT_FALSE(list[1].contains("genre"));
    EXPECT_FALSE(list[1].contains("length"));
    EXPECT_EQ(vt::store::encodeLibrary({}), "[]");
    EXPECT_EQ(vt::store::encodeLibraryReply({}, "/m"),
              R"({"count":0,"dir":"/m","entries":[],"unreachable":{"count":0,"dirs":[]}})");
}

// The file and the listing reply, streamed, are the bytes the encoder gives for the same trees, whatever
// the texts hold.
TEST(LibraryJSON, StreamedFormsAreTheEncodersBytes) {
    const std::vector<std::vector<libEntry>> cases = {
        {},
        {{"42", "Plain", "", "", "/music/Plain-42.mp3", 2048, "2024-05-01T13:45:00Z"}},
        {{"41", "<b>&</b>", "Jazz", "2:00", "C:\\Users\\me\\Music\\b-41.mp3", 1234,
          "2024-05-01T13:40:00+02:00"},
         {"\xff\xe2\x82", "line\u2028para\u2029\ttab\x01", "🎵", "\"q\"", "", -1, ""},
         {"", "", "", "x", "/a b/\xc0\xaf.mp3", INT64_MAX, "\xed\xa0\x80"}},
    };
    for (const auto& entries : cases) {
        EXPECT_EQ(vt::store::encodeLibrary(entries), vt::text::encodeJSONIndented(entriesTree(entries)));
        for (const std::string dir : {"/home/me/Music/Veltrino", "C:\\M<\xff>"}) {
            const vt::store::libUnreachable away{3, {"/media/usb", dir, "E:\\<Music>"}};
            vt::text::OrderedJson reply = vt::text::OrderedJson::object(); // keys already in sorted order
            reply["count"] = entries.size();
            reply["dir"] = dir;
            reply["entries"] = entriesTree(entries);
            reply["unreachable"] = {{"count", away.count}, {"dirs", away.dirs}};
            EXPECT_EQ(vt::store::encodeLibraryReply(entries, dir, away), vt::text::encodeJSON(reply));
        }
    }
}

} // namespace

namespace {

// The data folder is found once at start-up; one deleted while the program runs is made again by the next
// write, which lands where the next start looks.
TEST_F(LibraryTest, AWriteMakesADeletedDataFolderAgain) {
    const std::string folder = vt::platform::joinPath(home.config(), "Veltrino");
    fs::remove_all(vt::test::fromUtf8(folder));
    ASSERT_FALSE(fs::exists(vt::test::fromUtf8(folder)));
    EXPECT_EQ(lib->libAdd(saved("A", "1")).error(), "");
    EXPECT_TRUE(fs::exists(vt::test::fromUtf8(vt::platform::joinPath(folder, "library.json"))));
    restart();
    EXPECT_TRUE(lib->libFind("A").second);
}

} // namespace
