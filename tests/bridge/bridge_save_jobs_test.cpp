// The bridge's save jobs (/native/saves) against the real bridge server and a service whose downloads each
// test shapes: at most three downloads at once and the rest in order, every job followed through one event
// stream, cancel leaving no partial file and no entry, a cut download retried and resumed with a Range
// request, a refusal never retried. The retry waits are the test's own (none), so nothing here waits on a
// clock.
#include "bridge/id3_tag.hpp"
#include "bridge/native_fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using vt::platform::joinPath;
using vt::test::patternBytes;
using vt::test::readFile;
using vt::test::safetyBound;
using vt::test::waitUntil;

// One track as the service serves it.
struct Track {
    std::string body;
    int status = 200;
    bool ranges = true;       // "Accept-Ranges: bytes", and a 206 for a Range request
    std::size_t cutAfter = 0; // when set, a request ends after this many bytes of its reply...
    int cuts = 0;             // ...for this many requests
    bool held = false;        // the reply's bytes wait for the test's gate
    bool paced = false;       // a few milliseconds between pieces: a download that takes seconds
};

struct Arrival {
    std::string id;
    std::string range;
};

// The download side of the service: /dl/ID serves the planned track, counts the downloads under way and
// records each request's Range.
class DownloadService {
  public:
    DownloadService()
        : server_([this](vt::http::ResponseWriter& w, vt::http::Request& r) { handle(w, r); }) {}
    ~DownloadService() { gate_.open(); }

    std::string url() const { return server_.url(); }
    void plan(const std::string& id, Track track) {
        std::lock_guard hold(m_);
        tracks_[id] = std::move(track);
    }
    void letGo() { gate_.open(); }
    std::vector<Arrival> arrivals() {
        std::lock_guard hold(m_);
        return arrivals_;
    }
    int underWay() const { return underWay_; }
    int mostAtOnce() const { return mostAtOnce_; }
    int cutOff() const { return cutOff_; }

  private:
    void handle(vt::http::ResponseWriter& w, vt::http::Request& r) {
        const std::string id = r.path.substr(r.path.rfind('/') + 1);
        Track t;
        bool cut = false;
        {
            std::lock_guard hold(m_);
            arrivals_.push_back({id, r.headers.get("Range")});
            t = tracks_[id];
            if (t.cutAfter > 0 && t.cuts > 0) {
                cut = true;
                --tracks_[id].cuts;
            }
        }
        const int now = ++underWay_;
        for (int most = mostAtOnce_; now > most && !mostAtOnce_.compare_exchange_weak(most, now);) {
        }
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{underWay_};
        if (t.status != 200) {
            w.header().set("Content-Type", "application/json");
            w.writeHeader(t.status);
            w.write("{\"error\":\"no\"}");
            return;
        }
        std::size_t from = 0;
        const std::string range = r.headers.get("Range");
        if (t.ranges && range.rfind("bytes=", 0) == 0 && range.back() == '-')
            from = std::stoul(range.substr(6, range.size() - 7));
        w.header().set("Content-Type", "audio/mpeg");
        if (t.ranges) w.header().set("Accept-Ranges", "bytes");
        w.header().set("Content-Length", std::to_string(t.body.size() - from));
        if (from > 0)
            w.header().set("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(t.body.size() - 1) + "/" +
                                                std::to_string(t.body.size()));
        w.writeHeader(from > 0 ? 206 : 200);
        w.flush();
        const std::size_t end = cut ? std::min(t.body.size(), from + t.cutAfter) : t.body.size();
        for (std::size_t at = from; at < end;) {
            if (t.held) gate_.wait();
            if (t.paced) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::size_t n = std::min<std::size_t>(4096, end - at);
            if (!w.write(std::string_view(t.body).substr(at, n)) || !w.flush()) {
                ++cutOff_;
                return;
            }
            at += n;
        }
        // A cut reply is shorter than its stated length: the server ends the connection.
    }

    std::mutex m_;
    std::map<std::string, Track> tracks_;
    std::vector<Arrival> arrivals_;
    std::atomic<int> underWay_{0};
    std::atomic<int> mostAtOnce_{0};
    std::atomic<int> cutOff_{0};
    vt::test::Gate gate_;
    vt::http::BackgroundServer server_; // last: it stops before the state its handler uses goes
};

// The page's one connection: GET /native/saves as an event stream, each event's jobs folded into the
// latest state by track id.
class EventStream {
  public:
    EventStream(int port, const std::string& token) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
        const std::string request = "GET /native/saves?t=" + token +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAccept: text/event-stream\r\n\r\n";
        asio::write(socket_, asio::buffer(request));
        asio::read_until(socket_, buffer_, "\r\n\r\n");
        std::istream in(&buffer_);
        std::getline(in, statusLine_);
        for (std::string line; std::getline(in, line) && line != "\r";)
            head_ += line + "\n";
        reader_ = std::thread([this] { read(); });
    }
    ~EventStream() {
        // The shutdown wakes the reader; the socket is closed only once the reader no longer uses it.
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        reader_.join();
        socket_.close(ec);
    }
    const std::string& statusLine() const { return statusLine_; }
    const std::string& head() const { return head_; }

    // Waits until `done` holds for the states seen so far (track id -> its latest job).
    bool waitFor(const std::function<bool(const std::map<std::string, json>&)>& done) {
        std::unique_lock hold(m_);
        return cv_.wait_for(hold, safetyBound, [&] { return done(jobs_); });
    }
    std::map<std::string, json> latest() {
        std::lock_guard hold(m_);
        return jobs_;
    }
    std::string state(const std::string& id) {
        std::lock_guard hold(m_);
        auto found = jobs_.find(id);
        return found == jobs_.end() ? "" : found->second.value("state", "");
    }

  private:
    void read() {
        // The body is chunked: an event is found by its "data: " line, whatever the chunk sizes around it.
        std::string pending;
        for (;;) {
            boost::system::error_code ec;
            char piece[4096];
            const std::size_t n = socket_.read_some(asio::buffer(piece), ec);
            if (buffer_.size() > 0) {
                pending.append(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
                buffer_.consume(buffer_.size());
            }
            if (ec) return;
            pending.append(piece, n);
            for (std::size_t at; (at = pending.find("data: ")) != std::string::npos;) {
                const std::size_t end = pending.find("\n\n", at);
                if (end == std::string::npos) break;
                take(json::parse(pending.substr(at + 6, end - at - 6)));
                pending.erase(0, end + 2);
            }
        }
    }
    void take(const json& event) {
        std::lock_guard hold(m_);
        for (const json& job : event.at("saves")) {
            const std::string id = job.at("id");
            jobs_[id] = job;
        }
        cv_.notify_all();
    }

    asio::io_context io_;
    tcp::socket socket_{io_};
    asio::streambuf buffer_;
    std::string statusLine_;
    std::string head_;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, json> jobs_;
    std::thread reader_;
};

std::string ordersOf(const std::vector<std::string>& ids) {
    json tracks = json::array();
    for (const std::string& id : ids)
        tracks.push_back({{"id", id}, {"title", "Track " + id}, {"genre", "ambient"}, {"length", "2:00"}});
    return json{{"tracks", tracks}}.dump();
}

std::vector<std::string> idsFrom(int first, int count) {
    std::vector<std::string> ids;
    for (int i = first; i < first + count; ++i)
        ids.push_back(std::to_string(i));
    return ids;
}

class SaveJobsTest : public vt::test::NativeRoutesTest {
  protected:
    vt::bridge::BridgeConfig bridgeConfig() const override {
        auto config = vt::test::testBridgeConfig(home, service.url());
        config.saveRetryWaits = {std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                 std::chrono::milliseconds(0)};
        return config;
    }
    vt::test::Reply queue(const std::vector<std::string>& ids) {
        return send("POST", "/native/saves", {{"Content-Type", "application/json"}}, ordersOf(ids));
    }
    std::string fileOf(const std::string& id) const {
        return joinPath(musicFolder(), "Track-" + id + "-" + id + ".mp3");
    }
    std::string expectedFile(const std::string& id, const std::string& audio) const {
        return vt::bridge::id3Tag({"Track " + id, "ambient", id, "2:00"}) + audio;
    }
    std::unique_ptr<EventStream> follow() { return std::make_unique<EventStream>(srv->port, srv->token); }

    DownloadService service; // before the bridge: it outlives the bridge's saves
};

bool allIn(const std::map<std::string, json>& jobs, const std::vector<std::string>& ids,
           const std::string& state) {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
        auto found = jobs.find(id);
        return found != jobs.end() && found->second.value("state", "") == state;
    });
}

// Seven slow saves: three download at once, the others wait and start in the order asked, all are
// followed through one stream, and each ends on disk with the service's bytes.
TEST_F(SaveJobsTest, ThreeDownloadAtOnceAndTheRestWaitInOrder) {
    const auto ids = idsFrom(1, 7);
    for (const auto& id : ids)
        service.plan(id, Track{patternBytes(40000, static_cast<char>('a' + id[0] - '0')), 200, true, 0, 0,
                               true, true});
    auto events = follow();
    EXPECT_EQ(events->statusLine(), "HTTP/1.1 200 OK\r");
    EXPECT_NE(events->head().find("Content-Type: text/event-stream"), std::string::npos) << events->head();

    const auto queued = queue(ids);
    ASSERT_EQ(queued.status, 200) << queued.body;
    ASSERT_TRUE(events->waitFor([](const auto& jobs) {
        return std::count_if(jobs.begin(), jobs.end(),
                             [](const auto& j) { return j.second.value("state", "") == "saving"; }) == 3;
    }));
    EXPECT_TRUE(waitUntil([&] { return service.underWay() == 3; }));
    for (const auto& id : {"4", "5", "6", "7"})
        EXPECT_EQ(events->state(id), "waiting") << id;

    service.letGo();
    ASSERT_TRUE(events->waitFor([&](const auto& jobs) { return allIn(jobs, ids, "saved"); }));
    EXPECT_EQ(service.mostAtOnce(), 3);
    const auto arrivals = service.arrivals();
    ASSERT_EQ(arrivals.size(), 7u);
    std::set<std::string> firstThree;
    for (std::size_t i = 0; i < 3; ++i)
        firstThree.insert(arrivals[i].id);
    EXPECT_EQ(firstThree, (std::set<std::string>{"1", "2", "3"})) << "the first asked go first";
    for (const auto& id : ids)
        EXPECT_EQ(readFile(fileOf(id)),
                  expectedFile(id, patternBytes(40000, static_cast<char>('a' + id[0] - '0'))));
    EXPECT_EQ(state().library.libList().size(), 7u);
}

// Cancel all, with three downloads under way and four waiting: every job ends "cancelled", the service
// sees its downloads cut, and no file, partial file or entry is left.
TEST_F(SaveJobsTest, CancelAllLeavesNoPartialFileAndNoEntry) {
    const auto ids = idsFrom(10, 7);
    for (const auto& id : ids)
        service.plan(id, Track{patternBytes(4 << 20), 200, true, 0, 0, false, true});
    auto events = follow();
    ASSERT_EQ(queue(ids).status, 200);
    ASSERT_TRUE(events->waitFor([](const auto& jobs) {
        return std::count_if(jobs.begin(), jobs.end(), [](const auto& j) {
                   return j.second.value("state", "") == "saving" && j.second.value("received", 0) > 0;
               }) == 3;
    }));
    const auto cancelled = send("DELETE", "/native/saves");
    EXPECT_EQ(cancelled.body, "{\"cancelled\":7}\n");
    ASSERT_TRUE(events->waitFor([&](const auto& jobs) { return allIn(jobs, ids, "cancelled"); }));
    EXPECT_TRUE(waitUntil([&] { return service.underWay() == 0; }));
    EXPECT_EQ(service.cutOff(), 3) << "the three downloads under way were stopped";
    EXPECT_EQ(folderNames(), std::vector<std::string>{});
    EXPECT_TRUE(state().library.libList().empty());
    EXPECT_EQ(service.arrivals().size(), 3u) << "a cancelled job that waited never reached the service";
}

// One job cancelled by its id while it downloads; the others go on.
TEST_F(SaveJobsTest, CancellingOneJobLeavesTheOthers) {
    service.plan("20", Track{patternBytes(4 << 20), 200, true, 0, 0, false, true});
    service.plan("21", Track{patternBytes(3000)});
    auto events = follow();
    ASSERT_EQ(queue({"20"}).status, 200);
    ASSERT_TRUE(events->waitFor(
        [](const auto& jobs) { return jobs.count("20") && jobs.at("20").value("received", 0) > 0; }));
    EXPECT_EQ(send("DELETE", "/native/saves?id=20").body, "{\"cancelled\":1}\n");
    ASSERT_EQ(queue({"21"}).status, 200);
    ASSERT_TRUE(events->waitFor(
        [&](const auto& jobs) { return allIn(jobs, {"20"}, "cancelled") && allIn(jobs, {"21"}, "saved"); }));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Track-21-21.mp3"});
    EXPECT_EQ(send("DELETE", "/native/saves?id=20").body, "{\"cancelled\":0}\n") << "nothing left to cancel";
}

// Saved again right after its cancel, while the cancelled download is still leaving: a new job, which
// saves the track once the old one has gone.
TEST_F(SaveJobsTest, ATrackAskedForAgainAfterItsCancelIsSaved) {
    service.plan("25", Track{patternBytes(200000), 200, true, 0, 0, false, true});
    auto events = follow();
    ASSERT_EQ(queue({"25"}).status, 200);
    ASSERT_TRUE(events->waitFor(
        [](const auto& jobs) { return jobs.count("25") && jobs.at("25").value("received", 0) > 0; }));
    EXPECT_EQ(send("DELETE", "/native/saves?id=25").body, "{\"cancelled\":1}\n");
    const auto again = queue({"25"});
    EXPECT_EQ(json::parse(again.body).at("saves")[0].value("state", ""), "waiting") << again.body;
    ASSERT_TRUE(events->waitFor([](const auto& jobs) { return allIn(jobs, {"25"}, "saved"); }));
    EXPECT_EQ(readFile(fileOf("25")), expectedFile("25", patternBytes(200000)));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Track-25-25.mp3"});
}

// A download cut half-way is resumed: the next request asks for the missing bytes only, and the file
// holds exactly the service's bytes. Without ranges it starts again from the first byte.
TEST_F(SaveJobsTest, ACutDownloadIsResumedWithARangeRequestWhereAllowed) {
    const std::string audio = patternBytes(100000);
    service.plan("30", Track{audio, 200, true, 40000, 1});
    service.plan("31", Track{audio, 200, false, 40000, 1});
    auto events = follow();
    ASSERT_EQ(queue({"30", "31"}).status, 200);
    ASSERT_TRUE(events->waitFor([&](const auto& jobs) { return allIn(jobs, {"30", "31"}, "saved"); }));
    EXPECT_EQ(readFile(fileOf("30")), expectedFile("30", audio));
    EXPECT_EQ(readFile(fileOf("31")), expectedFile("31", audio));
    std::map<std::string, std::vector<std::string>> ranges;
    for (const Arrival& a : service.arrivals())
        ranges[a.id].push_back(a.range);
    EXPECT_EQ(ranges["30"], (std::vector<std::string>{"", "bytes=40000-"}));
    EXPECT_EQ(ranges["31"], (std::vector<std::string>{"", ""}));
    auto last = events->latest();
    EXPECT_EQ(last["30"].value("attempt", 0), 1) << "saved at the first retry";
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Track-30-30.mp3", "Track-31-31.mp3"}));
}

// Three cuts are retried; a fourth fails the save, and it leaves nothing. A refusal (404) is never retried.
TEST_F(SaveJobsTest, RetriesEndAfterThreeAndARefusalIsNeverRetried) {
    service.plan("40", Track{patternBytes(100000), 200, true, 10000, 3});
    service.plan("41", Track{patternBytes(100000), 200, true, 10000, 4});
    service.plan("42", Track{"", 404});
    auto events = follow();
    ASSERT_EQ(queue({"40", "41", "42"}).status, 200);
    ASSERT_TRUE(events->waitFor([&](const auto& jobs) {
        return allIn(jobs, {"40"}, "saved") && allIn(jobs, {"41", "42"}, "failed");
    }));
    std::map<std::string, std::vector<std::string>> ranges;
    for (const Arrival& a : service.arrivals())
        ranges[a.id].push_back(a.range);
    EXPECT_EQ(ranges["40"], (std::vector<std::string>{"", "bytes=10000-", "bytes=20000-", "bytes=30000-"}));
    EXPECT_EQ(ranges["41"].size(), 4u) << "the first request and three retries";
    EXPECT_EQ(ranges["42"].size(), 1u);
    auto last = events->latest();
    EXPECT_EQ(last["41"].value("error", ""), "download failed");
    EXPECT_EQ(last["41"].value("attempt", 0), 3);
    EXPECT_EQ(last["42"].value("error", ""), "origin returned 404");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Track-40-40.mp3"});
    ASSERT_EQ(state().library.libList().size(), 1u);

    // Pressed again, a failed track is a new job.
    service.plan("42", Track{patternBytes(3000)});
    ASSERT_EQ(queue({"42"}).status, 200);
    ASSERT_TRUE(events->waitFor([&](const auto& jobs) { return allIn(jobs, {"42"}, "saved"); }));
}

// A track already on disk is counted and not fetched; a second order of a track under way is the same job.
TEST_F(SaveJobsTest, ATrackOnDiskIsNotFetchedAndATrackUnderWayIsOneJob) {
    service.plan("50", Track{patternBytes(3000)});
    service.plan("51", Track{patternBytes(60000), 200, true, 0, 0, true});
    auto events = follow();
    ASSERT_EQ(queue({"50"}).status, 200);
    ASSERT_TRUE(events->waitFor([&](const auto& jobs) { return allIn(jobs, {"50"}, "saved"); }));
    ASSERT_EQ(queue({"51", "51"}).status, 200);
    const auto again = queue({"50", "51"});
    const json saves = json::parse(again.body).at("saves");
    EXPECT_NE(saves[1].value("state", ""), "saved") << again.body;
    service.letGo();
    ASSERT_TRUE(events->waitFor([&](const auto& jobs) {
        return allIn(jobs, {"51"}, "saved") && jobs.at("50").value("cached", false);
    }));
    std::map<std::string, int> requests;
    for (const Arrival& a : service.arrivals())
        ++requests[a.id];
    EXPECT_EQ(requests["50"], 1);
    EXPECT_EQ(requests["51"], 1);
}

// Orders that name no track, or a track the file name cannot hold, are refused whole; the route wants
// the session token like every native route.
TEST_F(SaveJobsTest, BadOrdersAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"tracks\":[{\"id\":\"\"}]}", "id required"},
        {"{\"tracks\":[{\"id\":\"a/b\"}]}", ""},
        {"{\"tracks\":[{\"id\":\"1\",\"title\":[1]}]}", "bad json: a field is not a text"},
        {"{\"tracks\":{}}", "bad json: want {\"tracks\":[...]}"},
        {"not json", "bad json: want {\"tracks\":[...]}"},
    };
    for (const auto& [body, error] : cases) {
        const auto got = send("POST", "/native/saves", {}, body);
        EXPECT_EQ(got.status, 400) << body;
        if (!error.empty()) {
            EXPECT_EQ(json::parse(got.body).value("error", ""), error) << body;
        }
    }
    EXPECT_TRUE(service.arrivals().empty());
    EXPECT_EQ(get("/native/saves").body, "{\"saves\":[]}\n");
    vt::http::ClientRequest plain;
    plain.url = srv->url2("/native/saves");
    EXPECT_EQ(client.fetch(plain).status, 403);
}

} // namespace
