// The descriptions kept for generated tracks: what a request's JSON may hold, the file kept across runs,
// and the tag frames read back into a description.
#include "appdata/log.hpp"
#include "store/description_tag.hpp"
#include "store/descriptions.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using vt::store::descriptionFrom;
using vt::store::Descriptions;
using vt::store::trackDescription;

// A refusal is an empty optional. Unknown keys such as "client" are ignored, missing or null texts
// become empty, and 120.0 passes as 120 because it is whole, while 120.5 and -60 refuse the entire
// description.
TEST(DescriptionFrom, TakesTextsAndAWholeLengthAndRefusesOtherTypes) {
    const struct {
        const char* json;
        std::optional<trackDescription> want;
    } cases[] = {
        {R"({"title":"T","style":"S","lyrics":"L\nM","genre":"Jazz","lang":"ja","duration":180,"client":"x"})",
         trackDescription{"T", "S", "L\nM", "Jazz", "ja", 180}},
        {R"({"style":"S"})", trackDescription{"", "S", "", "", "", 0}},
        {R"({"style":"S","genre":null,"duration":120.0})", trackDescription{"", "S", "", "", "", 120}},
        {R"({"style":7})", std::nullopt},
        {R"({"lyrics":["a"]})", std::nullopt},
        {R"({"duration":"120"})", std::nullopt},
        {R"({"duration":120.5})", std::nullopt},
        {R"({"duration":-60})", std::nullopt},
        {R"(["style"])", std::nullopt},
    };
    // Every text in the table is valid JSON, because parse throws on anything else; only the shape
    // and the types are under test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(descriptionFrom(nlohmann::json::parse(c.json)), c.want);
    }
}

class DescriptionsTest : public ::testing::Test {
  protected:
    // A failed assertion here skips the test's body, though TearDown still runs.
    void SetUp() override { ASSERT_TRUE(vt::appdata::openLogFile(home.dir().file("test.log"))); }
    // Runs before the fixture's members are destroyed, so the log is closed while its folder
    // object still exists.
    void TearDown() override { vt::appdata::closeLogFile(); }
    // The same path on each call, so a second Descriptions over it reads what the first one wrote.
    std::string file() const { return home.dir().file("descriptions.json"); }

    vt::test::TestFolders home;
    // Holds a line break, a three-byte and a four-byte UTF-8 character and an empty genre, so a
    // round trip through the file has to keep them all.
    const trackDescription one{"Night", "synthwave", "[verse]\n\xE5\xA4\x9C \xF0\x9F\x8C\x99", "", "ja", 120};
    const trackDescription two{"Day", "folk", "", "Folk", "en", 60};
};

// Each Descriptions object stands for one run of the program; the inner blocks end a run before
// the next one opens the file.
TEST_F(DescriptionsTest, AJobsDescriptionBecomesItsTracksAndOutlivesTheProgram) {
    {
        Descriptions d(file());
        EXPECT_EQ(d.noteRequest("tok-1", one).error(), "");
        EXPECT_EQ(d.noteRequest("tok-2", two).error(), "");
    }
    {
        Descriptions d(file()); // a restart while both jobs run
        // The first track uses up the waiting token, which is why the same token with another
        // track is refused on the next line.
        EXPECT_TRUE(d.noteTrack("tok-1", "41"));
        EXPECT_FALSE(d.noteTrack("tok-1", "99")) << "a token names one track";
        EXPECT_FALSE(d.noteTrack("tok-other", "98"));
        EXPECT_EQ(d.find("41"), one);
    }
    Descriptions d(file());
    EXPECT_EQ(d.find("41"), one);
    // The refused call for track 99 must leave no trace in the file either.
    EXPECT_EQ(d.find("99"), std::nullopt);
    // The second job's token has waited through two restarts and can still be given its track.
    EXPECT_TRUE(d.noteTrack("tok-2", "42"));
    EXPECT_EQ(d.tracks().size(), 2u);
    EXPECT_EQ(d.find("42"), two);
}

// A known id makes adopt return false and keep its description; an unknown id is stored.
TEST_F(DescriptionsTest, ADescriptionReadFromAFileNeverReplacesOneKnown) {
    Descriptions d(file());
    ASSERT_EQ(d.noteRequest("tok", one).error(), "");
    d.noteTrack("tok", "5");
    EXPECT_FALSE(d.adopt("5", two));
    EXPECT_TRUE(d.adopt("6", two));
    // Opened while the first store is still alive, so this passes only if changes reach the file
    // at once and not on destruction.
    EXPECT_EQ(Descriptions(file()).find("5"), one);
    EXPECT_EQ(Descriptions(file()).find("6"), two);
}

TEST_F(DescriptionsTest, OnlyTheNewestJobsWaitingForTheirTrackAreKept) {
    Descriptions d(file());
    // The loop runs to the limit inclusive, one request too many, so exactly the oldest, tok-0,
    // has to give way.
    for (std::size_t i = 0; i <= Descriptions::pendingLimit; ++i)
        ASSERT_EQ(d.noteRequest("tok-" + std::to_string(i), one).error(), "");
    Descriptions again(file());
    EXPECT_FALSE(again.noteTrack("tok-0", "1"));
    EXPECT_TRUE(again.noteTrack("tok-1", "2"));
    EXPECT_TRUE(again.noteTrack("tok-" + std::to_string(Descriptions::pendingLimit), "3"));
}

TEST_F(DescriptionsTest, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
    // The first text is not JSON; the others parse but hold a number where a text belongs. One
    // such entry is enough to set the whole file aside.
    for (const char* text : {"{not json", R"({"tracks":{"5":{"style":3}}})", R"({"jobs":[{"token":1}]})"}) {
        SCOPED_TRACE(text);
        // Clears the copy of the previous round, so that the check below sees this round's file.
        fs::remove(file() + ".bad");
        vt::test::writeFile(file(), text);
        Descriptions d(file());
        EXPECT_TRUE(d.tracks().empty());
        EXPECT_EQ(vt::test::readFile(file() + ".bad"), text);
        // The store must still accept and write new descriptions after setting a file aside.
        ASSERT_EQ(d.noteRequest("tok", one).error(), "");
        d.noteTrack("tok", "5");
        EXPECT_EQ(Descriptions(file()).find("5"), one);
    }
}

// Lyrics and comments alone give nothing, even beside a track id; the frame holding the request's
// JSON decides.
TEST(DescriptionFromTag, NeedsTheRequestFrameAndTakesStyleAndLyricsFromTheirs) {
    vt::store::Id3Read tag;
    tag.userTexts = {{"Veltrino track id", "5"}};
    tag.lyrics = {{"jpn", "", "first\nsecond"}};
    tag.comments = {{"jpn", "", "from the comment"}};
    EXPECT_EQ(vt::store::descriptionFromTag(tag), std::nullopt) << "a tag of another program's lyrics";

    // This JSON carries neither style nor lyrics: the style comes from the comment and the lyrics
    // from their own frame.
    tag.userTexts.push_back(
        {"Veltrino description", R"({"title":"T","genre":"","lang":"ja","duration":240})"});
    EXPECT_EQ(vt::store::descriptionFromTag(tag),
              (trackDescription{"T", "from the comment", "first\nsecond", "", "ja", 240}));
    // With a style frame present, the comment no longer counts.
    tag.userTexts.push_back({"Veltrino style", "from its frame"});
    EXPECT_EQ(vt::store::descriptionFromTag(tag)->Style, "from its frame");
    // Index 1 is the request frame added above. Once it fails to parse, the intact style and
    // lyrics do not save the description.
    tag.userTexts[1].value = "{broken";
    EXPECT_EQ(vt::store::descriptionFromTag(tag), std::nullopt);
}

} // namespace
