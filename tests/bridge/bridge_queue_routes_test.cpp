// The generation queue's route against the real bridge server: what the page stores comes back after a
// restart, the newest fifty at most, and an unreadable file is set aside rather than lost or trusted.
#include "bridge/native_fixture.hpp"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using vt::test::NativeRoutesTest;
using vt::test::readFile;
using vt::test::writeFile;

nlohmann::json job(int n, const std::string& status = "queued") {
    return {{"token", "tok-" + std::to_string(n)},
            {"title", "Song " + std::to_string(n)},
            {"genre", "jazz"},
            {"sentAt", 1700000000000 + n},
            {"status", status},
            {"tick", 7}};
}

nlohmann::json jobsOf(int count) {
    nlohmann::json jobs = nlohmann::json::array();
    for (int n = count; n >= 1; --n) // newest first, as the page keeps them
        jobs.push_back(job(n));
    return {{"jobs", jobs}};
}

class QueueRouteTest : public NativeRoutesTest {
  protected:
    vt::test::Reply post(const std::string& body) { return send("POST", "/native/queue", {}, body); }
    std::string queueFile() const { return vt::platform::joinPath(dataFolder(), "queue.json"); }
    nlohmann::json storedJobs() { return nlohmann::json::parse(get("/native/queue").body)["jobs"]; }
};

TEST_F(QueueRouteTest, WhatThePageStoresComesBackInItsStoredForm) {
    nlohmann::json done = job(2, "done");
    done["track"] = {{"id", "t9"},
                     {"title", "Song 2"},
                     {"genre", "jazz"},
                     {"length", "2:00"},
                     {"stream", "http://127.0.0.1:8787/s/t9.mp3"},
                     {"plays", 3}};
    done["saved"] = true;
    nlohmann::json failed = job(1, "error");
    failed["error"] = "timed out <late>";
    auto r = post(nlohmann::json{{"jobs", {done, failed}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;

    const std::string expected =
        "{\"jobs\":[{\"token\":\"tok-2\",\"title\":\"Song 2\",\"genre\":\"jazz\",\"sentAt\":1700000000002,"
        "\"status\":\"done\",\"error\":\"\",\"track\":{\"id\":\"t9\",\"title\":\"Song 2\",\"genre\":\"jazz\","
        "\"length\":\"2:00\",\"stream\":\"http://127.0.0.1:8787/s/t9.mp3\"},\"saved\":true},"
        "{\"token\":\"tok-1\",\"title\":\"Song 1\",\"genre\":\"jazz\",\"sentAt\":1700000000001,"
        "\"status\":\"error\",\"error\":\"timed out \\u003clate\\u003e\",\"saved\":false}]}\n";
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    // A later run reads the file, not memory: the file alone must carry the list.
    EXPECT_EQ(nlohmann::json::parse(readFile(queueFile())), nlohmann::json::parse(expected));
    EXPECT_EQ(get("/native/queue").body, expected);
    EXPECT_FALSE(fs::exists(queueFile() + ".tmp"));
}

TEST_F(QueueRouteTest, AJobKeepsTheDescriptionItWasMadeFrom) {
    nlohmann::json sent = job(1);
    sent["description"] = {{"duration", 180},
                           {"lyrics", "[verse]\n\xE5\xA4\x9C \xF0\x9F\x8C\x99\nline"},
                           {"style", "lo-fi"},
                           {"extra", "dropped"}};
    ASSERT_EQ(post(nlohmann::json{{"jobs", {sent}}}.dump()).status, 200);
    startBridge(bridgeConfig());
    EXPECT_EQ(
        storedJobs()[0]["description"].dump(),
        nlohmann::json::parse(R"({"title":"","style":"lo-fi","lyrics":"[verse]\n\u591c \ud83c\udf19\nline",)"
                              R"("genre":"","lang":"","duration":180})")
            .dump());
}

TEST_F(QueueRouteTest, NoFileIsAnEmptyQueue) {
    EXPECT_EQ(get("/native/queue").body, "{\"jobs\":[]}\n");
    EXPECT_FALSE(fs::exists(queueFile() + ".bad"));
}

TEST_F(QueueRouteTest, KeepsTheNewestFifty) {
    struct Case {
        int sent;
        std::size_t kept;
    };
    for (const Case c : {Case{49, 49}, Case{50, 50}, Case{51, 50}, Case{80, 50}}) {
        SCOPED_TRACE(c.sent);
        ASSERT_EQ(post(jobsOf(c.sent).dump()).status, 200);
        nlohmann::json stored = storedJobs();
        ASSERT_EQ(stored.size(), c.kept);
        EXPECT_EQ(stored.front()["token"], "tok-" + std::to_string(c.sent));
        EXPECT_EQ(stored.back()["token"], "tok-" + std::to_string(c.sent - static_cast<int>(c.kept) + 1));
    }
}

TEST_F(QueueRouteTest, AnUnreadableFileIsSetAsideOnceAndTheQueueStartsEmpty) {
    ASSERT_EQ(post(jobsOf(3).dump()).status, 200);
    const std::string whole = readFile(queueFile());
    const std::string files[] = {
        whole.substr(0, whole.size() / 2), // cut off mid-write by something other than us
        "",
        "not json at all",
        "[1,2,3]",
        "{\"jobs\":{}}",
        "{\"jobs\":[{\"title\":\"no token\"}]}",
        "{\"jobs\":[{\"token\":\"x\",\"sentAt\":\"yesterday\"}]}",
    };
    for (const std::string& content : files) {
        SCOPED_TRACE(content);
        writeFile(queueFile(), content);
        EXPECT_EQ(get("/native/queue").body, "{\"jobs\":[],\"setAside\":true}\n");
        EXPECT_FALSE(fs::exists(queueFile()));
        EXPECT_EQ(readFile(queueFile() + ".bad"), content);
        EXPECT_EQ(get("/native/queue").body, "{\"jobs\":[]}\n"); // said once, not at every start
        ASSERT_EQ(post(jobsOf(1).dump()).status, 200);           // and the queue goes on from empty
        EXPECT_EQ(storedJobs().size(), 1u);
    }
}

TEST_F(QueueRouteTest, ABadListIsRefusedAndTheStoredOneKept) {
    ASSERT_EQ(post(jobsOf(2).dump()).status, 200);
    const std::string before = readFile(queueFile());
    const std::string bodies[] = {
        "",
        "{\"jobs\":",
        "{\"jobs\":[{\"token\":\"\"}]}",
        "{\"jobs\":[{\"token\":5}]}",
        "{\"jobs\":[{\"token\":\"a\",\"saved\":\"yes\"}]}",
        "{\"jobs\":[{\"token\":\"a\",\"track\":[1]}]}",
        "{\"jobs\":[{\"token\":\"a\",\"sentAt\":1.5}]}",
        "{\"jobs\":[{\"token\":\"a\",\"description\":\"lyrics\"}]}",
        "{\"jobs\":[{\"token\":\"a\",\"description\":{\"lyrics\":[\"a\"]}}]}",
        "{\"other\":[]}",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        auto r = post(body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(nlohmann::json::parse(r.body).count("error"), 1u);
        EXPECT_EQ(readFile(queueFile()), before);
    }
}

TEST_F(QueueRouteTest, NeedsTheSessionToken) {
    ASSERT_EQ(post(jobsOf(2).dump()).status, 200);
    const std::string before = readFile(queueFile());
    for (const std::string method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        vt::http::ClientRequest request;
        request.method = method;
        request.url = srv->url2("/native/queue");
        request.headers.emplace_back("X-VT-Token", std::string(srv->token.size(), '0'));
        if (method == "POST") request.body = jobsOf(1).dump();
        vt::http::BufferedReply got = client.fetch(request);
        EXPECT_EQ(got.status, 403);
        EXPECT_EQ(got.body, "{\"error\":\"bad token\"}\n");
    }
    EXPECT_EQ(readFile(queueFile()), before);
}

} // namespace
