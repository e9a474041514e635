// The catalogue file: seeded once, kept across restarts with generated tracks and play counts, and set
// aside when damaged.
#include "refservice/catalogue.hpp"
#include "refservice/genres.hpp"
#include "refservice/seed.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace rs = vt::refservice;

TEST(SeedCatalogue, FewDozenTracksInEveryGenreWithDistinctIdsOldestFirst) {
    auto seeds = rs::seedTracks();
    ASSERT_GE(seeds.size(), 30u);
    std::set<std::string> genres;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const auto& t = seeds[i];
        EXPECT_EQ(t.id, static_cast<std::int64_t>(i) + 1);
        if (i > 0) {
            EXPECT_GT(t.created, seeds[i - 1].created);
        }
        EXPECT_GE(t.seconds, 20);
        EXPECT_LE(t.seconds, 30);
        EXPECT_TRUE(rs::canonicalGenre(t.genre)) << t.genre;
        EXPECT_FALSE(t.title.empty());
        EXPECT_FALSE(t.style.empty());
        genres.insert(t.genre);
    }
    EXPECT_EQ(genres.size(), rs::knownGenres().size());
    // The same every time.
    EXPECT_EQ(rs::trackRecord(rs::seedTracks().front()), rs::trackRecord(seeds.front()));
}

TEST(TrackWire, SendsTheKeysThePageReads) {
    rs::Track t;
    t.id = 42;
    t.title = "A <b>";
    t.genre = "jazz";
    t.style = "swing";
    t.seconds = 125;
    t.plays = 7;
    t.created = 1717228800;
    auto j = rs::trackWire(t, "http://127.0.0.1:9000");
    EXPECT_EQ(j["id"], 42);
    EXPECT_EQ(j["title"], "A <b>");
    EXPECT_EQ(j["length"], "2:05");
    EXPECT_EQ(j["stream"], "http://127.0.0.1:9000/stream/42.mp3");
    EXPECT_EQ(j["plays"], 7);
    EXPECT_EQ(j["created"], "2024-06-01T08:00:00Z");
    EXPECT_EQ(rs::formatLength(20), "0:20");
    EXPECT_EQ(rs::formatLength(240), "4:00");
}

TEST(Catalogue, RestartKeepsAddedTracksAndPlays) {
    vt::test::TempDir dir;
    const std::string file = dir.file("catalogue.json");
    std::int64_t newId = 0;
    {
        rs::Catalogue cat(file);
        EXPECT_EQ(cat.all().size(), rs::seedTracks().size());
        EXPECT_TRUE(std::filesystem::exists(file));
        newId = cat.reserveId();
        EXPECT_EQ(newId, static_cast<std::int64_t>(rs::seedTracks().size()) + 1);
        rs::Track t;
        t.id = newId;
        t.title = "Made Here";
        t.style = "calm";
        t.genre = "ambient";
        t.seconds = 60;
        t.created = 1900000000;
        cat.add(t);
        cat.countPlay(3);
        cat.countPlay(3);
    }
    rs::Catalogue again(file);
    auto made = again.find(newId);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title, "Made Here");
    EXPECT_EQ(made->seconds, 60);
    EXPECT_EQ(again.find(3)->plays, rs::seedTracks()[2].plays + 2);
    // The newest track leads the default listing, and ids never repeat.
    EXPECT_EQ(again.query(rs::TrackQuery{}).tracks.front().id, newId);
    EXPECT_GT(again.reserveId(), newId);
}

TEST(Catalogue, ReservedIdsAreNotReusedAfterARestart) {
    vt::test::TempDir dir;
    std::int64_t reserved = 0;
    {
        rs::Catalogue cat(dir.file("catalogue.json"));
        reserved = cat.reserveId();
    }
    rs::Catalogue again(dir.file("catalogue.json"));
    EXPECT_GT(again.reserveId(), reserved);
}

TEST(Catalogue, DamagedFileIsKeptAsideAndReseeded) {
    vt::test::TempDir dir;
    const std::string file = dir.file("catalogue.json");
    for (const char* damage : {"{not json", R"({"tracks":[{"id":"one"}]})", R"({"tracks":[{"id":1.5}]})"}) {
        vt::test::writeFile(file, damage);
        rs::Catalogue cat(file);
        EXPECT_EQ(cat.all().size(), rs::seedTracks().size()) << damage;
        EXPECT_EQ(vt::test::readFile(file + ".broken"), damage);
        EXPECT_NE(cat.origin().find("damaged"), std::string::npos) << cat.origin();
    }
}

TEST(Catalogue, GenresListEveryKnownGenreWithCounts) {
    vt::test::TempDir dir;
    rs::Catalogue cat(dir.file("catalogue.json"));
    auto genres = cat.genres();
    ASSERT_EQ(genres.size(), rs::knownGenres().size());
    int total = 0;
    for (std::size_t i = 0; i < genres.size(); ++i) {
        EXPECT_EQ(genres[i].first, rs::knownGenres()[i]);
        EXPECT_GT(genres[i].second, 0);
        total += genres[i].second;
    }
    EXPECT_EQ(total, static_cast<int>(cat.all().size()));
}
