// The generation request body: what is accepted, what it becomes, and the error for each bad field.
#include "refservice/checkins.hpp"
#include "refservice/generate_request.hpp"
#include "refservice/genres.hpp"

#include <gtest/gtest.h>

namespace rs = vt::refservice;

TEST(GenerateRequest, AcceptsThePageRequestAsSent) {
    auto p =
        rs::parseGenerateRequest(R"({"title":"  Night Bus ","style":"dreamy synth, rain","lyrics":"la la",)"
                                 R"("genre":"Jazz","lang":"de","duration":180,"client":"desktop"})");
    ASSERT_TRUE(p.request) << p.error;
    EXPECT_EQ(p.request->title, "Night Bus");
    EXPECT_EQ(p.request->style, "dreamy synth, rain");
    EXPECT_EQ(p.request->lyrics, "la la");
    EXPECT_EQ(p.request->genre, "jazz");
    EXPECT_EQ(p.request->lang, "de");
    EXPECT_EQ(p.request->duration, 180);
    EXPECT_EQ(p.request->client, "desktop");
}

TEST(GenerateRequest, FillsDefaultsAndPicksAGenreFromTheStyle) {
    struct Case {
        const char* body;
        const char* title;
        const char* genre;
        const char* lang;
        int duration;
    };
    const Case cases[] = {
        {R"({"style":"80s synth"})", "Untitled", "synthwave", "en", 120},
        {R"({"style":"chill study beats","title":"","genre":"","lang":null})", "Untitled", "lo-fi", "en",
         120},
        {R"({"style":"epic film strings","duration":60.0,"lang":"unknown"})", "Untitled", "orchestral",
         "unknown", 60},
        {R"({"style":"garage guitar","title":"Loud","duration":240,"extra":[1,2]})", "Loud", "rock", "en",
         240},
        {R"({"style":"late night jazz club"})", "Untitled", "jazz", "en", 120},
    };
    for (const auto& c : cases) {
        auto p = rs::parseGenerateRequest(c.body);
        ASSERT_TRUE(p.request) << c.body << ": " << p.error;
        EXPECT_EQ(p.request->title, c.title) << c.body;
        EXPECT_EQ(p.request->genre, c.genre) << c.body;
        EXPECT_EQ(p.request->lang, c.lang) << c.body;
        EXPECT_EQ(p.request->duration, c.duration) << c.body;
    }
}

TEST(GenerateRequest, StyleWithoutHintStillGetsAKnownGenreEveryTime) {
    const char* body = R"({"style":"something nobody has heard"})";
    auto first = rs::parseGenerateRequest(body);
    auto second = rs::parseGenerateRequest(body);
    ASSERT_TRUE(first.request && second.request);
    EXPECT_TRUE(rs::canonicalGenre(first.request->genre));
    EXPECT_EQ(first.request->genre, second.request->genre);
}

TEST(GenerateRequest, RefusesEachBadField) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "body must be a JSON object"},
        {"not json", "body must be a JSON object"},
        {R"(["style","x"])", "body must be a JSON object"},
        {R"("style")", "body must be a JSON object"},
        {R"({"style":"x"} trailing)", "body must be a JSON object"},
        {R"({})", "style required"},
        {R"({"style":""})", "style required"},
        {R"({"style":"   \n"})", "style required"},
        {R"({"style":null})", "style required"},
        {R"({"style":42})", "style must be a text"},
        {R"({"style":"x","title":7})", "title must be a text"},
        {R"({"style":"x","lang":"xx"})", "unknown language"},
        {R"({"style":"x","lang":"EN"})", "unknown language"},
        {R"({"style":"x","genre":"polka"})", "unknown genre"},
        {R"({"style":"x","duration":90})", "duration must be 60, 120, 180 or 240"},
        {R"({"style":"x","duration":0})", "duration must be 60, 120, 180 or 240"},
        {R"({"style":"x","duration":120.5})", "duration must be 60, 120, 180 or 240"},
        {R"({"style":"x","duration":"120"})", "duration must be 60, 120, 180 or 240"},
        {R"({"style":"x","duration":true})", "duration must be 60, 120, 180 or 240"},
        {R"({"style":"x","title":")" + std::string(201, 'a') + "\"}", "title too long"},
    };
    for (const auto& [body, error] : cases) {
        auto p = rs::parseGenerateRequest(body);
        EXPECT_FALSE(p.request) << body;
        EXPECT_EQ(p.error, error) << body;
    }
}

TEST(CheckinBody, KeepsTheFourFieldsAndRefusesNonObjects) {
    const std::string body =
        R"({"install_id":"0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b","os":"linux/amd64","saved":2,)"
        R"("version":"1.0.0"})";
    auto c = rs::parseCheckin(body);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->installId, "0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(c->os, "linux/amd64");
    EXPECT_EQ(c->saved, 2);
    EXPECT_EQ(c->version, "1.0.0");
    EXPECT_EQ(c->body, body);

    auto odd = rs::parseCheckin(R"({"saved":"two","os":3})");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->saved);
    EXPECT_EQ(odd->os, "");

    for (const char* bad : {"", "[]", "null", "\"x\"", "{"})
        EXPECT_FALSE(rs::parseCheckin(bad)) << bad;
}
