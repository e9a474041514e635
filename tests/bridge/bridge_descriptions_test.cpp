// A generated track keeps its description: the bridge notes what /api/generate sent and the track its job
// names, across restarts, and a save writes it into the file's tag; /native/descriptions lists it.
#include "bridge/id3_tag.hpp"
#include "bridge/native_fixture.hpp"
#include "store/description_tag.hpp"
#include "store/id3_read.hpp"

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using vt::store::trackDescription;
using vt::test::NativeRoutesTest;
using vt::test::patternBytes;
using vt::test::readFile;

// Japanese and emoji across lines, as typed in the Create form.
const std::string lyrics = "[verse]\n\xE5\xA4\x9C\xE3\x81\xAE\xE6\xB5\xB7 \xF0\x9F\x8C\x8A\n"
                           "second line\n\n[chorus]\nla la \xF0\x9F\x8E\xB5";
const trackDescription sent{"Harbor \xE5\xA4\x9C", "lo-fi piano, rain, 70 bpm", lyrics, "", "ja", 180};

const std::string generateBody =
    nlohmann::json{{"title", sent.Title}, {"style", sent.Style}, {"lyrics", sent.Lyrics},
                   {"genre", sent.Genre}, {"lang", sent.Lang},   {"duration", sent.Duration}}
        .dump();
const std::string generateReply = R"({"token":"job-7","queue_position":2})";
const std::string doneReply =
    R"({"status":"done","queue_position":0,"track":{"id":77,"title":"Harbor","genre":"Lo-Fi","length":"3:00"}})";

class DescriptionsTest : public NativeRoutesTest {
  protected:
    vt::test::Reply generate() {
        upstream.answer(200, generateReply, "application/json");
        return send("POST", "/api/generate", {{"Content-Type", "application/json"}}, generateBody);
    }
    vt::test::Reply jobDone() {
        upstream.answer(200, doneReply, "application/json");
        return get("/api/job/job-7");
    }
    // Saves track 77 from audio without a tag; gives the file's bytes.
    std::string save(const std::string& audio = patternBytes(3000)) {
        upstream.answer(200, audio);
        const vt::test::Reply r = get("/native/save?id=77&title=Harbor&genre=Lo-Fi&length=3%3A00");
        EXPECT_EQ(r.status, 200) << r.body;
        return readFile((fs::path(musicFolder()) / "Harbor-77.mp3").string());
    }
    nlohmann::json listed() { return nlohmann::json::parse(get("/native/descriptions").body); }
};

nlohmann::json asJson(const trackDescription& d) {
    return nlohmann::json::parse(vt::store::descriptionJSON(d).dump());
}

TEST_F(DescriptionsTest, TheTrackOfAGenerationIsSavedWithItsDescriptionInItsTag) {
    // The page gets both replies as the service sent them.
    EXPECT_EQ(generate().body, generateReply);
    EXPECT_EQ(jobDone().body, doneReply);
    const std::string file = save();
    auto tag = vt::store::readId3(file);
    ASSERT_TRUE(tag) << tag.error();
    EXPECT_EQ(tag->title, "Harbor");
    EXPECT_EQ(tag->language, "jpn");
    ASSERT_EQ(tag->lyrics.size(), 1u);
    EXPECT_EQ(tag->lyrics[0].language, "jpn");
    EXPECT_EQ(tag->lyrics[0].text, lyrics);
    ASSERT_NE(tag->userText("Veltrino style"), nullptr);
    EXPECT_EQ(*tag->userText("Veltrino style"), sent.Style);
    ASSERT_EQ(tag->comments.size(), 1u);
    EXPECT_EQ(tag->comments[0].text, sent.Style);
    EXPECT_EQ(vt::store::descriptionFromTag(*tag), sent);
    // The audio follows the tag as it came.
    EXPECT_TRUE(file.ends_with(patternBytes(3000)));
    EXPECT_EQ(listed(), (nlohmann::json{{"descriptions", {{"77", asJson(sent)}}}}));
}

TEST_F(DescriptionsTest, ARestartBetweenAnyTwoStepsLosesNothing) {
    generate();
    startBridge(bridgeConfig()); // the job runs on while the program is closed
    jobDone();
    startBridge(bridgeConfig()); // the track is ready, not yet saved
    auto tag = vt::store::readId3(save());
    ASSERT_TRUE(tag) << tag.error();
    EXPECT_EQ(vt::store::descriptionFromTag(*tag), sent);
}

TEST_F(DescriptionsTest, AFileTheServiceTaggedIsKeptAsItCameAndTheDescriptionIsStillKnown) {
    generate();
    jobDone();
    const std::string theirs = std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + patternBytes(2000);
    EXPECT_EQ(save(theirs), theirs);
    EXPECT_EQ(listed()["descriptions"]["77"], asJson(sent));
}

TEST_F(DescriptionsTest, ALostIndexIsMadeAgainFromTheSavedFilesTags) {
    generate();
    jobDone();
    save();
    // A second track whose file claims another track's id in its tag is not taken at its word.
    const std::string lying = vt::bridge::id3Tag({"Other", "", "77", "", sent}) + patternBytes(2000);
    upstream.answer(200, lying);
    ASSERT_EQ(get("/native/save?id=78&title=Other").status, 200);
    srv.reset();
    fs::remove(fs::path(dataFolder()) / "descriptions.json");
    startBridge(bridgeConfig());
    EXPECT_EQ(listed(), (nlohmann::json{{"descriptions", {{"77", asJson(sent)}}}}));
    // What came back is kept: the next run needs no file read.
    fs::remove(fs::path(musicFolder()) / "Harbor-77.mp3");
    startBridge(bridgeConfig());
    EXPECT_EQ(listed()["descriptions"]["77"], asJson(sent));
}

// The page asks after every listing with the tag of the list it has: the list goes out again only when a
// track has gained a description since, and a restart's list never passes for an earlier run's.
TEST_F(DescriptionsTest, TheListIsSentOnlyWhenItChangedSinceTheTagThePageHas) {
    const auto ask = [&](const std::string& tag) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!tag.empty()) headers.emplace_back("If-None-Match", tag);
        return send("GET", "/native/descriptions", headers);
    };
    const vt::test::Reply empty = ask("");
    ASSERT_EQ(empty.status, 200);
    const std::string first = empty.headers.get("ETag");
    ASSERT_FALSE(first.empty());
    const vt::test::Reply same = ask(first);
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.headers.get("ETag"), first);

    generate(); // a job's description is the track's only once the job names it
    EXPECT_EQ(ask(first).status, 304);
    jobDone();
    const vt::test::Reply changed = ask(first);
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(nlohmann::json::parse(changed.body)["descriptions"]["77"], asJson(sent));
    const std::string second = changed.headers.get("ETag");
    EXPECT_NE(second, first);
    EXPECT_EQ(ask(second).status, 304);
    EXPECT_EQ(ask("\"elsewhere\"").status, 200);

    startBridge(bridgeConfig());
    EXPECT_EQ(ask(second).status, 200);
}

TEST_F(DescriptionsTest, WhatNamesNoJobOrNoTrackNotesNothing) {
    const struct {
        const char* what;
        std::string generateAnswer;
        std::string jobAnswer;
    } cases[] = {
        {"a refused request", R"({"error":"style required"})", doneReply},
        {"a reply without a token", R"({"queue_position":1})", doneReply},
        {"a job still running", generateReply, R"({"status":"running","queue_position":0})"},
        {"a job that failed", generateReply, R"({"status":"error","error":"engine down"})"},
        {"a done job without a track", generateReply, R"({"status":"done"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        upstream.answer(200, c.generateAnswer, "application/json");
        send("POST", "/api/generate", {{"Content-Type", "application/json"}}, generateBody);
        upstream.answer(200, c.jobAnswer, "application/json");
        EXPECT_EQ(get("/api/job/job-7").body, c.jobAnswer);
        EXPECT_EQ(listed(), (nlohmann::json{{"descriptions", nlohmann::json::object()}}));
        auto tag = vt::store::readId3(save());
        ASSERT_TRUE(tag);
        EXPECT_TRUE(tag->lyrics.empty());
        EXPECT_EQ(tag->userText("Veltrino description"), nullptr);
        fs::remove(fs::path(musicFolder()) / "Harbor-77.mp3");
        srv.reset(); // the next case starts with no notes
        fs::remove(fs::path(dataFolder()) / "descriptions.json");
        startBridge(bridgeConfig());
    }
}

} // namespace
