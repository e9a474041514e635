// The route table called in process: listing, validation errors, a job's whole life, check-ins, audio
// replies and the JSON error for a handler that fails.
#include "http/message.hpp"
#include "refservice/genres.hpp"
#include "refservice/seed.hpp"
#include "refservice/service.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace rs = vt::refservice;
using Json = nlohmann::json;

namespace {

struct Reply {
    int status = 0;
    std::string body;
    vt::http::Headers headers;
    Json json() const { return Json::parse(body); }
};

Reply call(rs::Service& s, const std::string& method, const std::string& target, std::string body = {},
           const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto r = vt::http::makeRequest(method, target, std::move(body));
    for (const auto& [k, v] : headers)
        r.headers.add(k, v);
    vt::http::RecordingWriter w;
    s.serve(w, r);
    return {w.code(), w.body(), w.headers()};
}

class ServiceTest : public ::testing::Test {
  protected:
    explicit ServiceTest(std::chrono::milliseconds renderTime = std::chrono::seconds(1), int downloadRate = 0,
                         const std::function<void(rs::ServiceConfig&)>& adjust = {}) {
        rs::ServiceConfig config;
        config.downloadRate = downloadRate;
        config.dataDir = dir.file("data");
        config.baseURL = "http://127.0.0.1:9";
        config.renderTime = renderTime;
        config.latest = "1.2.0";
        config.url = "https://example.test/get";
        config.notes = "Faster.";
        config.say = [this](std::string_view line) { said.emplace_back(line); };
        if (adjust) adjust(config);
        service = std::make_unique<rs::Service>(config);
    }
    Reply get(const std::string& target) { return call(*service, "GET", target); }
    Reply post(const std::string& target, std::string body) {
        return call(*service, "POST", target, std::move(body));
    }

    // Polls the job until it reports `status` (or fails the test after a minute).
    Json waitFor(const std::string& token, const std::string& status,
                 std::vector<std::string>* seen = nullptr) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            Json j = get("/api/job/" + token).json();
            std::string now = j.value("status", "");
            if (seen && (seen->empty() || seen->back() != now)) seen->push_back(now);
            if (now == status || std::chrono::steady_clock::now() > giveUp) return j;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    vt::test::TempDir dir;
    std::vector<std::string> said;
    std::unique_ptr<rs::Service> service;
};

// A job that runs long enough that the queue behind it cannot move during the test.
class SlowQueueTest : public ServiceTest {
  protected:
    SlowQueueTest() : ServiceTest(std::chrono::minutes(5)) {}
};

void expectJSONError(const Reply& r, int status, const std::string& error) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    ASSERT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.back(), '\n');
    EXPECT_EQ(r.json(), (Json{{"error", error}})) << r.body;
}

} // namespace

TEST_F(ServiceTest, TracksListEveryTrackOnceAcrossPagesWithThePageKeys) {
    std::set<std::int64_t> seen;
    std::int64_t total = -1;
    for (int offset = 0; offset < 60; offset += 7) {
        Reply r = get("/api/tracks?limit=7&offset=" + std::to_string(offset) + "&q=&genre=&sort=latest");
        ASSERT_EQ(r.status, 200) << r.body;
        Json j = r.json();
        total = j["total"].get<std::int64_t>();
        EXPECT_EQ(j["tracks"].size(),
                  static_cast<std::size_t>(std::clamp<std::int64_t>(total - offset, 0, 7)));
        for (const auto& t : j["tracks"]) {
            EXPECT_TRUE(t["id"].is_number_integer());
            for (const char* key : {"title", "genre", "length", "stream", "style", "created"})
                EXPECT_TRUE(t[key].is_string()) << key;
            EXPECT_EQ(t["stream"],
                      "http://127.0.0.1:9/stream/" + std::to_string(t["id"].get<int>()) + ".mp3");
            EXPECT_TRUE(seen.insert(t["id"].get<std::int64_t>()).second) << "listed twice: " << t["id"];
        }
    }
    EXPECT_EQ(total, static_cast<std::int64_t>(rs::seedTracks().size()));
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), total);
    EXPECT_EQ(get("/api/tracks").json()["tracks"].size(), 30u);
}

TEST_F(ServiceTest, GenreFilterTotalsMatchTheGenreList) {
    Json genres = get("/api/genres").json()["genres"];
    ASSERT_EQ(genres.size(), rs::knownGenres().size());
    for (const auto& g : genres) {
        std::string name = g["genre"];
        Json j = get("/api/tracks?limit=100&genre=" + name).json();
        EXPECT_EQ(j["total"], g["count"]) << name;
        for (const auto& t : j["tracks"])
            EXPECT_EQ(t["genre"], name);
    }
}

TEST_F(ServiceTest, BadRequestsGetJSONErrors) {
    expectJSONError(get("/api/tracks?limit=many"), 400, "limit must be an integer");
    expectJSONError(get("/api/tracks?offset=-3"), 400, "offset must be a non-negative integer");
    expectJSONError(get("/api/tracks?sort=random"), 400, "sort must be latest or popular");
    expectJSONError(post("/api/generate", R"({"title":"x"})"), 400, "style required");
    expectJSONError(post("/api/generate", R"({"style":"x","lang":"tlh"})"), 400, "unknown language");
    expectJSONError(post("/api/generate", R"({"style":"x","duration":30})"), 400,
                    "duration must be 60, 120, 180 or 240");
    expectJSONError(post("/api/generate", "style=x"), 400, "body must be a JSON object");
    expectJSONError(post("/api/generate", std::string(70000, ' ')), 413, "request body too large");
    expectJSONError(get("/api/generate"), 405, "method not allowed");
    expectJSONError(post("/api/tracks", "{}"), 405, "method not allowed");
    expectJSONError(get("/api/job/0123456789abcdef0123456789abcdef"), 404, "unknown job");
    expectJSONError(get("/api/job/a/b"), 404, "unknown job");
    expectJSONError(get("/api/nothing"), 404, "not found");
    expectJSONError(get("/elsewhere"), 404, "not found");
    for (const char* target : {"/dl/999", "/dl/abc", "/dl/01", "/dl/-1", "/dl/1.5", "/dl/", "/stream/999.mp3",
                               "/stream/3", "/stream/3.ogg", "/stream/.mp3", "/dl/99999999999999999999999"})
        expectJSONError(get(target), 404, "track not found");
    EXPECT_EQ(get("/api/stats").json(), (Json{{"engine", "online"}, {"queue", 0}, {"tracks", 36}}));
}

TEST_F(ServiceTest, JobGoesQueuedRunningDoneAndItsTrackJoinsTheCatalogue) {
    Reply r = post("/api/generate", R"({"title":"First Light","style":"calm ambient pads","lyrics":"",)"
                                    R"("genre":"","lang":"en","duration":60,"client":"desktop"})");
    ASSERT_EQ(r.status, 200) << r.body;
    Json queued = r.json();
    std::string token = queued["token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(queued["queue_position"], 1);

    std::vector<std::string> seen{"queued"};
    Json done = waitFor(token, "done", &seen);
    // Only forward moves; the job is seen running, since it runs at least the render time.
    EXPECT_EQ(seen, (std::vector<std::string>{"queued", "running", "done"}));
    ASSERT_EQ(done["status"], "done") << done;
    EXPECT_EQ(done["queue_position"], 0);
    Json track = done["track"];
    EXPECT_EQ(track["title"], "First Light");
    EXPECT_EQ(track["genre"], "ambient");
    EXPECT_EQ(track["length"], "1:00");
    EXPECT_EQ(track["id"], 37);

    Json newest = get("/api/tracks?limit=1").json();
    EXPECT_EQ(newest["total"], 37);
    EXPECT_EQ(newest["tracks"][0], track);
    EXPECT_EQ(get("/api/tracks?q=first+light").json()["tracks"][0]["id"], 37);
    Json again = get("/api/job/" + token).json();
    EXPECT_EQ(again["track"], track);
    EXPECT_EQ(
        std::count_if(said.begin(), said.end(),
                      [](const std::string& l) { return l.starts_with("job queued: \"First Light\""); }),
        1);
}

TEST_F(SlowQueueTest, WaitingJobsReportTheirPlaceAndTheStatsCountThem) {
    std::string first = post("/api/generate", R"({"style":"rock"})").json()["token"];
    waitFor(first, "running");
    ASSERT_EQ(get("/api/job/" + first).json()["status"], "running");

    Json second = post("/api/generate", R"({"style":"folk","duration":60})").json();
    Json third = post("/api/generate", R"({"style":"jazz","duration":60})").json();
    EXPECT_EQ(second["queue_position"], 1);
    EXPECT_EQ(third["queue_position"], 2);
    Json s = get("/api/job/" + second["token"].get<std::string>()).json();
    EXPECT_EQ(s["status"], "queued");
    EXPECT_EQ(s["queue_position"], 1);
    EXPECT_FALSE(s.contains("track"));
    EXPECT_EQ(get("/api/job/" + third["token"].get<std::string>()).json()["queue_position"], 2);
    EXPECT_EQ(get("/api/job/" + first).json()["queue_position"], 0);
    EXPECT_EQ(get("/api/stats").json()["queue"], 2);

    for (std::size_t waiting = 2; waiting < rs::kMaxWaitingJobs; ++waiting)
        ASSERT_EQ(post("/api/generate", R"({"style":"x"})").status, 200);
    expectJSONError(post("/api/generate", R"({"style":"one too many"})"), 503, "generation queue is full");
    EXPECT_EQ(get("/api/stats").json()["queue"], rs::kMaxWaitingJobs);
}

TEST_F(ServiceTest, CheckinIsRecordedAndAnsweredWithTheConfiguredRelease) {
    const std::string body =
        R"({"install_id":"0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b","os":"linux/amd64","saved":3,"version":"1.0.0"})";
    Reply r = post("/api/checkin", body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(),
              (Json{{"latest", "1.2.0"}, {"url", "https://example.test/get"}, {"notes", "Faster."}}));
    expectJSONError(post("/api/checkin", "[]"), 400, "body must be a JSON object");
    expectJSONError(post("/api/checkin", ""), 400, "body must be a JSON object");

    Json list = get("/api/checkins").json();
    ASSERT_EQ(list["count"], 1);
    EXPECT_EQ(list["checkins"][0]["install_id"], "0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(list["checkins"][0]["saved"], 3);
    EXPECT_EQ(list["checkins"][0]["body"], body);
    EXPECT_NE(
        std::find(said.begin(), said.end(),
                  R"(checkin install_id="0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b" os="linux/amd64" saved=3 )"
                  R"(version="1.0.0")"),
        said.end());
}

TEST_F(ServiceTest, AudioIsServedWithRangesAndPlaysCountFromTheStartOnly) {
    auto plays = [&] {
        return get("/api/tracks?q=" + rs::seedTracks()[3].title).json()["tracks"][0]["plays"];
    };
    const Json before = plays();

    Reply whole = get("/stream/4.mp3");
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.get("Content-Type"), "audio/mpeg");
    ASSERT_GE(whole.body.size(), 1024u);
    EXPECT_EQ(static_cast<unsigned char>(whole.body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(whole.body[1]) & 0xE0, 0xE0);

    Reply part = call(*service, "GET", "/stream/4.mp3", "", {{"Range", "bytes=1000-1999"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.substr(1000, 1000));
    EXPECT_EQ(part.headers.get("Content-Range"), "bytes 1000-1999/" + std::to_string(whole.body.size()));
    EXPECT_EQ(call(*service, "GET", "/stream/4.mp3", "", {{"Range", "bytes=0-"}}).status, 206);

    Reply dl = get("/dl/4?c=desktop");
    EXPECT_EQ(dl.status, 200);
    EXPECT_EQ(dl.body, whole.body);
    EXPECT_EQ(dl.headers.get("Content-Type"), "audio/mpeg");
    EXPECT_EQ(call(*service, "HEAD", "/dl/4?c=desktop").body, "");

    // The whole stream, the stream from byte 0 and the download count; the seek and the HEAD do not.
    EXPECT_EQ(plays(), before.get<int>() + 3);
}

// Downloads paced at 1 MB/s: 50 000 bytes a piece, each sent at once.
class PacedDownloadTest : public ServiceTest {
  protected:
    PacedDownloadTest() : ServiceTest(std::chrono::seconds(1), 1000000) {}
};

TEST_F(PacedDownloadTest, AWholeDownloadGoesOutInFlushedPiecesOfItsRate) {
    const std::string whole = get("/stream/4.mp3").body;
    ASSERT_GT(whole.size(), 100000u);
    auto r = vt::http::makeRequest("GET", "/dl/4?c=desktop");
    vt::http::RecordingWriter w;
    service->serve(w, r);
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.body(), whole);
    EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(w.headers().get("Content-Disposition"), "attachment; filename=\"veltrino-4.mp3\"");
    // The head, then one flush per piece.
    EXPECT_EQ(w.flushes(), 1 + static_cast<int>((whole.size() + 49999) / 50000));

    // A range is answered as ever.
    vt::http::RecordingWriter ranged;
    auto rangedRequest = vt::http::makeRequest("GET", "/dl/4?c=desktop");
    rangedRequest.headers.add("Range", "bytes=0-99");
    service->serve(ranged, rangedRequest);
    EXPECT_EQ(ranged.code(), 206);
    EXPECT_EQ(ranged.body(), whole.substr(0, 100));
}

// A download asked from a byte on gets the rest (206), and the log line names the part asked for.
TEST_F(ServiceTest, ADownloadResumesWithARangeAndTheLogShowsIt) {
    const std::string whole = get("/dl/4?c=desktop").body;
    ASSERT_GT(whole.size(), 10000u);
    Reply rest = call(*service, "GET", "/dl/4?c=desktop", "", {{"Range", "bytes=5000-"}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body, whole.substr(5000));
    EXPECT_EQ(rest.headers.get("Content-Range"),
              "bytes 5000-" + std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size()));
    EXPECT_NE(std::find(said.begin(), said.end(), "download 4 from the start"), said.end());
    EXPECT_NE(std::find(said.begin(), said.end(), "download 4 bytes=5000-"), said.end());
    // A control character in the header never reaches the log.
    call(*service, "GET", "/dl/4?c=desktop", "", {{"Range", "bytes=1-\x01"}});
    EXPECT_NE(std::find(said.begin(), said.end(), "download 4 bytes=1-?"), said.end());
}

// The faults a client's tests ask for: a download from the first byte cut after 5000 bytes, whose rest
// comes with a Range request; with ranges off, every download is whole and says nothing of ranges; a
// refused track answers 500.
class DownloadFaultsTest : public ServiceTest {
  protected:
    explicit DownloadFaultsTest(bool ranges = true)
        : ServiceTest(std::chrono::seconds(1), 0, [ranges](rs::ServiceConfig& c) {
              c.cutDownloadsAfter = 5000;
              c.downloadRanges = ranges;
              c.refusedDownloads = {7};
          }) {}
};

class DownloadFaultsNoRangesTest : public DownloadFaultsTest {
  protected:
    DownloadFaultsNoRangesTest() : DownloadFaultsTest(false) {}
};

TEST_F(DownloadFaultsTest, ACutDownloadStopsShortAndItsRestComesWithARange) {
    const std::string whole = get("/stream/4.mp3").body;
    Reply cut = get("/dl/4?c=desktop");
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.headers.get("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(cut.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(cut.body, whole.substr(0, 5000));
    Reply rest = call(*service, "GET", "/dl/4?c=desktop", "", {{"Range", "bytes=5000-"}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(cut.body + rest.body, whole);

    Reply refused = get("/dl/7?c=desktop");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.json().value("error", ""), "download refused");
    EXPECT_EQ(get("/stream/7.mp3").status, 200) << "only its download is refused";
}

TEST_F(DownloadFaultsNoRangesTest, WithoutRangesEveryDownloadIsWholeAndCut) {
    const std::string whole = get("/stream/4.mp3").body;
    Reply again = call(*service, "GET", "/dl/4?c=desktop", "", {{"Range", "bytes=5000-"}});
    EXPECT_EQ(again.status, 200);
    EXPECT_FALSE(again.headers.has("Accept-Ranges"));
    EXPECT_EQ(again.body, whole.substr(0, 5000));
}

TEST_F(ServiceTest, AFailingHandlerAnswersAJSONErrorWith500) {
    // The audio folder turns into a file, so a track not yet made cannot be written.
    std::filesystem::remove_all(dir.file("data/audio"));
    vt::test::writeFile(dir.file("data/audio"), "in the way");
    Reply r = get("/stream/5.mp3");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with("internal error: ")) << r.body;
    // The service goes on answering.
    EXPECT_EQ(get("/api/stats").status, 200);
}

TEST_F(ServiceTest, RestartKeepsGeneratedTracks) {
    std::string token =
        post("/api/generate", R"({"style":"techno","title":"Kept","duration":60})").json()["token"];
    ASSERT_EQ(waitFor(token, "done")["status"], "done");
    rs::ServiceConfig config = service->config();
    service.reset();
    service = std::make_unique<rs::Service>(config);
    Json newest = get("/api/tracks?limit=1").json();
    EXPECT_EQ(newest["total"], 37);
    EXPECT_EQ(newest["tracks"][0]["title"], "Kept");
}
