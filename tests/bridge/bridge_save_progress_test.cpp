// /native/save asked for progress ("Accept: application/x-ndjson") against the real bridge server and a
// slow service: rising progress lines and then the plain reply; a page that goes away mid-save stops the
// download and leaves no file, no partial file and no entry, also while the service sends nothing and
// with two saves of one file in flight;
// a plain caller's save still runs to its end whatever happens to its connection.
#include "bridge/id3_tag.hpp"
#include "bridge/native_fixture.hpp"
#include "bridge/partial_files.hpp"
#include "bridge/save_locks.hpp"
#include "bridge/save_reply.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using vt::platform::joinPath;
using vt::test::inJson;
using vt::test::patternBytes;
using vt::test::readFile;
using vt::test::waitUntil;

// How the service sends one download: its bytes in pieces, with or without a stated length, each piece
// after `beforePiece` (given the bytes sent so far) lets it go.
struct Download {
    std::string body;
    std::size_t piece = 2000;
    bool declareLength = true;
    std::function<void(std::size_t sent)> beforePiece = [](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
};

// The service for these tests: each arrival gets the next planned download (the last plan repeats), and
// a download whose client has gone is noticed at its next piece and recorded.
class SlowService {
  public:
    SlowService() : server_([this](vt::http::ResponseWriter& w, vt::http::Request& r) { handle(w, r); }) {}
    ~SlowService() { stopping_ = true; }

    std::string url() const { return server_.url(); }
    void plan(std::vector<Download> plans) {
        std::lock_guard hold(m_);
        plans_ = std::move(plans);
    }
    int arrivals() const { return arrivals_; }
    int cutOff() const { return cutOff_; }
    Clock::time_point lastCutAt() const { return lastCutAt_.load(); }

  private:
    void handle(vt::http::ResponseWriter& w, vt::http::Request&) {
        const int index = arrivals_++;
        Download d;
        {
            // Set by the test's thread; the request reaches here through sockets, which a race detector
            // cannot see as an order.
            std::lock_guard hold(m_);
            d = plans_[std::min<std::size_t>(index, plans_.size() - 1)];
        }
        w.header().set("Content-Type", "audio/mpeg");
        if (d.declareLength) w.header().set("Content-Length", std::to_string(d.body.size()));
        w.writeHeader(200);
        w.flush();
        for (std::size_t sent = 0; sent < d.body.size() && !stopping_;) {
            d.beforePiece(sent);
            const std::size_t n = std::min(d.piece, d.body.size() - sent);
            if (!w.write(std::string_view(d.body).substr(sent, n)) || !w.flush()) {
                lastCutAt_ = Clock::now();
                ++cutOff_;
                return;
            }
            sent += n;
        }
    }

    std::mutex m_;
    std::vector<Download> plans_;
    std::atomic<int> arrivals_{0};
    std::atomic<int> cutOff_{0};
    std::atomic<Clock::time_point> lastCutAt_{};
    std::atomic<bool> stopping_{false};
    vt::http::BackgroundServer server_; // last: it stops before the state its handler uses goes
};

// A page's save with progress, over a connection of its own that the test can drop at any moment.
class StreamedSave {
  public:
    StreamedSave(int port, const std::string& token, const std::string& query) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
        const std::string request = "GET /native/save?" + query +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nX-VT-Token: " + token + "\r\nAccept: application/x-ndjson\r\n\r\n";
        asio::write(socket_, asio::buffer(request));
        parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    // The next whole line of the reply, or nothing once it has ended.
    std::optional<std::string> nextLine() {
        for (;;) {
            const std::string& body = parser_.get().body();
            if (auto end = body.find('\n', taken_); end != std::string::npos) {
                std::string line = body.substr(taken_, end - taken_);
                taken_ = end + 1;
                return line;
            }
            if (parser_.is_done()) return std::nullopt;
            beast::error_code ec;
            beast::http::read_some(socket_, buffer_, parser_, ec);
            if (ec) return std::nullopt;
        }
    }
    // Every line up to the end.
    std::vector<std::string> rest() {
        std::vector<std::string> lines;
        while (auto line = nextLine())
            lines.push_back(*line);
        return lines;
    }
    const beast::http::response<beast::http::string_body>& head() { return parser_.get(); }
    void drop() {
        beast::error_code ec;
        socket_.close(ec);
    }

  private:
    asio::io_context io_;
    tcp::socket socket_{io_};
    beast::flat_buffer buffer_;
    beast::http::response_parser<beast::http::string_body> parser_;
    std::size_t taken_ = 0;
};

std::int64_t receivedIn(const std::string& line) {
    return nlohmann::json::parse(line).value("received", std::int64_t(-1));
}

class SaveProgressTest : public vt::test::NativeRoutesTest {
  protected:
    void SetUp() override {
        NativeRoutesTest::SetUp();
        useService(slow.url());
    }

    std::string saved(const std::string& name) const { return joinPath(musicFolder(), name); }
    std::unique_ptr<StreamedSave> startSave(const std::string& query) {
        return std::make_unique<StreamedSave>(srv->port, srv->token, query);
    }
    // Reads lines until one tells of body bytes received.
    static void readUntilBytesArrive(StreamedSave& save) {
        while (auto line = save.nextLine())
            if (receivedIn(*line) > 0) return;
        ADD_FAILURE() << "the save ended before any progress";
    }
    // Waits until every save of the path has ended, and then until no download is being sent.
    void waitForSavesToEnd(const std::string& path) {
        EXPECT_TRUE(waitUntil([&] { return state().saveLocks.holders(path) == 0; }));
    }
    // Two saves of track 6, "Twice": the first downloading, the second queued behind it.
    std::pair<std::unique_ptr<StreamedSave>, std::unique_ptr<StreamedSave>>
    twoSavesOfOneFile(const std::string& path) {
        auto first = startSave("id=6&title=Twice");
        readUntilBytesArrive(*first);
        auto second = startSave("id=6&title=Twice");
        EXPECT_TRUE(waitUntil([&] { return state().saveLocks.holders(path) == 2; }));
        return {std::move(first), std::move(second)};
    }
    void expectNothingSaved() {
        EXPECT_EQ(folderNames(), std::vector<std::string>{}) << "no file and no partial file";
        EXPECT_TRUE(state().library.libList().empty());
        EXPECT_FALSE(fs::exists(joinPath(dataFolder(), "library.json")));
    }

    SlowService slow;
};

// Each piece waits until the page has been told of the one before the last, and then a little longer than
// the shortest time between two progress lines, so the pieces show as lines of their own however busy
// the machine. Where a line may fall in with the one before it, the two backends differ: libcurl gives the
// head with the first piece, so "received" 0 and 2000 come at once and only the first is sent; Wine's
// WinHTTP holds a chunk back until the next one begins, so the last two of an unsized body come at once.
TEST_F(SaveProgressTest, ProgressRisesLineByLineAndEndsWithThePlainReply) {
    for (bool declareLength : {true, false}) {
        SCOPED_TRACE(declareLength ? "stated length" : "no length");
        const std::string audio = patternBytes(10000);
        std::atomic<std::int64_t> told{-1};
        Download d{audio, 2000, declareLength, [&](std::size_t sent) {
                       ASSERT_TRUE(waitUntil([&] { return told >= static_cast<std::int64_t>(sent) - 2000; }));
                       std::this_thread::sleep_for(vt::bridge::SaveReply::progressInterval +
                                                   std::chrono::milliseconds(20));
                   }};
        slow.plan({d});
        const std::string title = declareLength ? "Slow" : "Unsized";
        auto save = startSave("id=8&title=" + title);
        std::vector<std::string> lines;
        while (auto line = save->nextLine()) {
            lines.push_back(*line);
            told = std::max<std::int64_t>(told, receivedIn(*line));
        }
        EXPECT_EQ(save->head()[beast::http::field::content_type], "application/x-ndjson; charset=utf-8");
        EXPECT_EQ(save->head()[beast::http::field::cache_control], "no-store");

        ASSERT_GE(lines.size(), 5u);
        // The progress lines: from 0, rising piece by piece, with the stated length when there is one.
        std::vector<std::int64_t> received;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const auto line = nlohmann::json::parse(lines[i]);
            EXPECT_EQ(line.size(), declareLength ? 2u : 1u) << lines[i];
            if (declareLength) {
                EXPECT_EQ(line.value("total", -1), 10000) << lines[i];
            }
            received.push_back(line.value("received", std::int64_t(-1)));
        }
        EXPECT_EQ(received.front(), 0);
        EXPECT_GE(received.back(), 8000);
        EXPECT_TRUE(std::is_sorted(received.begin(), received.end()) &&
                    std::adjacent_find(received.begin(), received.end()) == received.end())
            << "rising";
        for (std::int64_t n : received)
            EXPECT_EQ(n % 2000, 0) << "a line for each whole piece";
        // Then the reply a plain save gets.
        const std::string path = saved(title + "-8.mp3");
        const std::string file = vt::bridge::id3Tag({title, "", "8"}) + audio;
        EXPECT_EQ(lines.back(), "{\"ok\":true,\"path\":\"" + inJson(path) +
                                    "\",\"size\":" + std::to_string(file.size()) + "}");
        EXPECT_EQ(readFile(path), file);
    }
    // One entry for the id, naming the later file.
    ASSERT_EQ(state().library.libList().size(), 1u);
    EXPECT_EQ(state().library.libList()[0].File, saved("Unsized-8.mp3"));
}

// A save already on disk, and a failure before the download, answer in one line as to a plain caller.
TEST_F(SaveProgressTest, ReplyWithoutADownloadIsThePlainOne) {
    slow.plan({Download{patternBytes(3000)}});
    auto first = startSave("id=4&title=Once");
    EXPECT_EQ(first->rest().back(),
              "{\"ok\":true,\"path\":\"" + inJson(saved("Once-4.mp3")) +
                  "\",\"size\":" + std::to_string(vt::bridge::id3Tag({"Once", "", "4"}).size() + 3000) + "}");
    auto again = startSave("id=4&title=Once");
    EXPECT_EQ(again->rest(), std::vector<std::string>{"{\"cached\":true,\"ok\":true,\"path\":\"" +
                                                      inJson(saved("Once-4.mp3")) + "\"}"});
    EXPECT_EQ(again->head()[beast::http::field::content_type], "application/json; charset=utf-8");
    auto refused = startSave("title=NoId");
    EXPECT_EQ(refused->rest(), std::vector<std::string>{"{\"error\":\"id required\"}"});
    EXPECT_EQ(refused->head().result_int(), 400);
    EXPECT_EQ(slow.arrivals(), 1);
}

// The page goes away mid-download: the bridge stops the download (the service sees its connection cut),
// and leaves no file, no partial file and no entry.
TEST_F(SaveProgressTest, APageThatGoesAwayStopsTheDownloadAndLeavesNothing) {
    slow.plan({Download{patternBytes(4 << 20)}});
    auto save = startSave("id=5&title=Gone");
    readUntilBytesArrive(*save);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Gone-5.mp3.part"});
    const auto dropped = Clock::now();
    save->drop();
    ASSERT_TRUE(waitUntil([&] { return slow.cutOff() == 1; })) << "the download goes on";
    waitForSavesToEnd(saved("Gone-5.mp3"));
    expectNothingSaved();
    std::printf(
        "[ measured ] the service saw the download cut %lld ms after the page went away\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(slow.lastCutAt() - dropped).count()));
}

// The service sends two pieces and then nothing: the page that goes away is heard at once all the same,
// not at the service's next bytes or the time-out. The second piece comes once the page has been told of
// the first and a progress line may follow, so the page sees bytes told on either backend (libcurl hands on
// the head with the first piece). The service goes on only when the test lets it, after the save has ended
// (or at its safety bound), so a save that waited for it shows as `wentOn`.
TEST_F(SaveProgressTest, APageThatGoesAwayWhileTheServiceIsSilentStopsTheDownload) {
    struct Hold {
        std::atomic<std::int64_t> told{-1};
        vt::test::Gate gate;
        std::atomic<bool> wentOn{false};
    };
    const auto hold = std::make_shared<Hold>();
    const struct LetGoAtTheEnd {
        std::shared_ptr<Hold> hold;
        ~LetGoAtTheEnd() { hold->gate.open(); }
    } letGoAtTheEnd{hold};
    slow.plan({Download{patternBytes(6000), 2000, true, [hold](std::size_t sent) {
                            if (sent == 2000) {
                                ASSERT_TRUE(waitUntil([&] { return hold->told >= 0; }));
                                std::this_thread::sleep_for(vt::bridge::SaveReply::progressInterval +
                                                            std::chrono::milliseconds(20));
                            } else if (sent == 4000) {
                                hold->gate.wait();
                                hold->wentOn = true;
                            }
                        }}});
    auto save = startSave("id=7&title=Silent");
    while (auto line = save->nextLine()) {
        hold->told = receivedIn(*line);
        if (hold->told > 0) break;
    }
    ASSERT_GT(hold->told, 0) << "the save ended before any progress";
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Silent-7.mp3.part"});
    const auto dropped = Clock::now();
    save->drop();
    waitForSavesToEnd(saved("Silent-7.mp3"));
    const auto ended = Clock::now();
    EXPECT_FALSE(hold->wentOn) << "the save waited for the service";
    expectNothingSaved();
    std::printf("[ measured ] the save ended %lld ms after the page went away, the service silent\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(ended - dropped).count()));
}

// Two saves of one file: the second waits for the first. Both pages go away, the waiting one first:
// it leaves without a download of its own, and nothing is left.
TEST_F(SaveProgressTest, TwoSavesOfOneFileBothGivenUpLeaveNothing) {
    slow.plan({Download{patternBytes(4 << 20)}});
    const std::string path = saved("Twice-6.mp3");
    auto [first, second] = twoSavesOfOneFile(path);
    second->drop();
    ASSERT_TRUE(waitUntil([&] { return state().saveLocks.holders(path) == 1; }))
        << "the waiting save stays queued after its page went away";
    first->drop();
    waitForSavesToEnd(path);
    ASSERT_TRUE(waitUntil([&] { return slow.cutOff() == 1; }));
    EXPECT_EQ(slow.arrivals(), 1);
    expectNothingSaved();
}

// The first page goes away; the save waiting behind it downloads the file itself, and it is on disk and
// listed once.
TEST_F(SaveProgressTest, ASaveWaitingBehindOneGivenUpSavesTheFileOnce) {
    const std::string audio = patternBytes(3000, 'k');
    slow.plan({Download{patternBytes(4 << 20)}, Download{audio}});
    const std::string path = saved("Twice-6.mp3");
    auto [first, second] = twoSavesOfOneFile(path);
    first->drop();
    const std::string file = vt::bridge::id3Tag({"Twice", "", "6"}) + audio;
    EXPECT_EQ(second->rest().back(),
              "{\"ok\":true,\"path\":\"" + inJson(path) + "\",\"size\":" + std::to_string(file.size()) + "}");
    waitForSavesToEnd(path);
    EXPECT_EQ(slow.arrivals(), 2);
    EXPECT_EQ(readFile(path), file);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Twice-6.mp3"});
    ASSERT_EQ(state().library.libList().size(), 1u);
    EXPECT_EQ(state().library.libList()[0].File, path);
}

// The program ends without waiting for its saves (its window closed mid-save): it removes their partial
// files first. A save still writing then fails at its rename and records nothing.
TEST_F(SaveProgressTest, PartialFilesOfSavesUnderWayAreRemovedAsTheProgramEnds) {
    slow.plan({Download{patternBytes(40000)}});
    auto save = startSave("id=9&title=Ending");
    readUntilBytesArrive(*save);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Ending-9.mp3.part"});
    state().partialFiles.removeAll();
    const auto last = nlohmann::json::parse(save->rest().back());
    EXPECT_TRUE(last.contains("error")) << last.dump();
    waitForSavesToEnd(saved("Ending-9.mp3"));
    expectNothingSaved();
}

// A caller that asks as always is not bound to its connection: its save runs to the end.
TEST_F(SaveProgressTest, APlainSaveRunsToItsEndWhenItsCallerGoesAway) {
    const std::string audio = patternBytes(20000);
    slow.plan({Download{audio}});
    {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(srv->port)));
        asio::write(socket,
                    asio::buffer("GET /native/save?id=3&title=Plain HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(srv->port) + "\r\nX-VT-Token: " + srv->token + "\r\n\r\n"));
        ASSERT_TRUE(waitUntil([&] { return slow.arrivals() == 1; }));
    }
    const std::string path = saved("Plain-3.mp3");
    waitForSavesToEnd(path);
    EXPECT_EQ(readFile(path), vt::bridge::id3Tag({"Plain", "", "3"}) + audio);
    EXPECT_EQ(state().library.libList().size(), 1u);
    EXPECT_EQ(slow.cutOff(), 0);
}

} // namespace
