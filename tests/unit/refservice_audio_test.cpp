// Every MP3 the service serves over the wire is MPEG audio of the length its track states: its frame
// headers are walked end to end, and mpg123 decodes it to the same length.
#include "http/client.hpp"
#include "http/server.hpp"
#include "refservice/service.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rs = vt::refservice;
using Json = nlohmann::json;

namespace {

struct MpegStream {
    int frames = 0;
    int sampleRate = 0;
    double seconds = 0;
};

// Where the first frame starts: after an ID3v2 tag, if any.
std::size_t firstFrameAt(const std::string& data) {
    auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(data[i])); };
    if (data.size() < 10 || data.compare(0, 3, "ID3") != 0) return 0;
    return 10 + ((byte(6) & 0x7F) << 21 | (byte(7) & 0x7F) << 14 | (byte(8) & 0x7F) << 7 | (byte(9) & 0x7F));
}

// The tag frame at the start of the stream: "Xing" (variable bit rate) or "Info" (constant), with the
// stream's frame count and byte count when its flags say they are there.
struct InfoTag {
    std::string id;
    std::optional<std::uint32_t> frames; // audio frames, the tag's own not counted
    std::optional<std::uint32_t> bytes;  // the whole stream, the tag frame included
};

std::optional<InfoTag> readInfoTag(const std::string& data) {
    std::size_t pos = firstFrameAt(data);
    if (pos + 4 > data.size()) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    auto word = [&](std::size_t i) {
        return static_cast<std::uint32_t>(byte(i)) << 24 | static_cast<std::uint32_t>(byte(i + 1)) << 16 |
               static_cast<std::uint32_t>(byte(i + 2)) << 8 | byte(i + 3);
    };
    // The tag follows the header and the side information, whose size depends on version and channels.
    const bool mpeg1 = ((byte(pos + 1) >> 3) & 3) == 3;
    const bool mono = (byte(pos + 3) >> 6) == 3;
    std::size_t at = pos + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (at + 8 > data.size()) return std::nullopt;
    InfoTag tag{data.substr(at, 4), {}, {}};
    if (tag.id != "Xing" && tag.id != "Info") return std::nullopt;
    const std::uint32_t flags = word(at + 4);
    at += 8;
    if ((flags & 1) && at + 4 <= data.size()) {
        tag.frames = word(at);
        at += 4;
    }
    if ((flags & 2) && at + 4 <= data.size()) tag.bytes = word(at);
    return tag;
}

// Walks MPEG audio Layer III frame headers from the first byte (after an ID3v2 tag, if any) to the last
// (before an ID3v1 tag, if any); std::nullopt when a frame header is broken or a frame runs past the end.
std::optional<MpegStream> walkFrames(const std::string& data) {
    static const int bitrates[2][16] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}, // MPEG-1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},     // MPEG-2 and 2.5
    };
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };

    std::size_t pos = firstFrameAt(data), end = data.size();
    if (end >= 128 && data.compare(end - 128, 3, "TAG") == 0) end -= 128;

    MpegStream out;
    std::uint64_t samples = 0;
    while (pos < end) {
        if (pos + 4 > end || byte(pos) != 0xFF || (byte(pos + 1) & 0xE0) != 0xE0) return std::nullopt;
        int version = (byte(pos + 1) >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
        int layer = (byte(pos + 1) >> 1) & 3;   // 1: Layer III
        int bitrateIndex = byte(pos + 2) >> 4;
        int rateIndex = (byte(pos + 2) >> 2) & 3;
        int padding = (byte(pos + 2) >> 1) & 1;
        if (version == 1 || layer != 1 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15)
            return std::nullopt;
        bool mpeg1 = version == 3;
        int rate = rates[mpeg1 ? 0 : version == 2 ? 1 : 2][rateIndex];
        int kbps = bitrates[mpeg1 ? 0 : 1][bitrateIndex];
        if (out.sampleRate != 0 && rate != out.sampleRate) return std::nullopt;
        out.sampleRate = rate;
        std::size_t length = static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding);
        if (pos + length > end) return std::nullopt;
        pos += length;
        samples += mpeg1 ? 1152 : 576;
        ++out.frames;
    }
    if (out.frames == 0) return std::nullopt;
    out.seconds = static_cast<double>(samples) / out.sampleRate;
    return out;
}

// Decodes the file with mpg123 to 16-bit mono samples; gives their duration, or -1 when mpg123 fails.
double decodedSeconds(const std::string& path, int sampleRate) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args = {"mpg123", "-q", "-s", "-m", "-e", "s16", "--", path};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "mpg123", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::uint64_t bytes = 0;
    char buf[65536];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(pipeFds[0], buf, sizeof buf)) > 0)
        bytes += static_cast<std::uint64_t>(n);
    close(pipeFds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(bytes) / 2 / sampleRate;
}

// "M:SS" in seconds.
int lengthSeconds(const std::string& text) {
    auto colon = text.find(':');
    return std::stoi(text.substr(0, colon)) * 60 + std::stoi(text.substr(colon + 1));
}

class AudioTest : public ::testing::Test {
  protected:
    AudioTest()
        : server([this](vt::http::ResponseWriter& w, vt::http::Request& r) {
              if (auto* s = service.load())
                  s->serve(w, r);
              else
                  vt::http::writeError(w, "starting", 503);
          }) {
        rs::ServiceConfig config;
        config.dataDir = dir.file("data");
        config.baseURL = server.url();
        config.renderTime = std::chrono::milliseconds(0);
        owned = std::make_unique<rs::Service>(config);
        service = owned.get();
    }
    ~AudioTest() override { service = nullptr; }

    vt::http::BufferedReply fetch(const std::string& url, std::string method = "GET", std::string body = {}) {
        vt::http::ClientRequest req;
        req.method = std::move(method);
        req.url = url;
        if (!body.empty()) {
            req.body = std::move(body);
            req.headers.emplace_back("Content-Type", "application/json");
        }
        return client.fetch(req);
    }
    Json fetchJSON(const std::string& url) {
        auto r = fetch(url);
        EXPECT_TRUE(r.ok()) << r.error;
        return Json::parse(r.body);
    }

    // The file is served whole at /dl/ and as a stream, and both are the same MPEG audio of its length.
    void checkTrackAudio(const Json& track) {
        SCOPED_TRACE(track.dump());
        auto dl = fetch(server.url() + "/dl/" + std::to_string(track["id"].get<int>()) + "?c=desktop");
        ASSERT_TRUE(dl.ok()) << dl.error;
        ASSERT_EQ(dl.status, 200);
        EXPECT_EQ(dl.headers.get("Content-Type"), "audio/mpeg");
        ASSERT_GE(dl.body.size(), 1024u);

        auto stream = fetch(track["stream"]);
        ASSERT_EQ(stream.status, 200);
        EXPECT_EQ(stream.body, dl.body);

        const double stated = lengthSeconds(track["length"]);
        auto mpeg = walkFrames(dl.body);
        ASSERT_TRUE(mpeg) << "not a clean MPEG Layer III stream";
        // Players take the length from the tag frame rather than guess it from the size.
        auto tag = readInfoTag(dl.body);
        ASSERT_TRUE(tag) << "no Info or Xing frame at the start";
        EXPECT_EQ(tag->id, "Info") << "a constant bit rate stream";
        EXPECT_EQ(tag->frames, static_cast<std::uint32_t>(mpeg->frames - 1));
        EXPECT_EQ(tag->bytes, static_cast<std::uint32_t>(dl.body.size()));
        // The encoder adds its delay and fills the last frame: a fraction of a second, never a whole one.
        EXPECT_GE(mpeg->seconds, stated);
        EXPECT_LT(mpeg->seconds, stated + 0.5);

        std::string path = dir.file("track.mp3");
        vt::test::writeFile(path, dl.body);
        double decoded = decodedSeconds(path, mpeg->sampleRate);
        EXPECT_GE(decoded, stated - 0.1);
        EXPECT_LT(decoded, stated + 0.5);
    }

    vt::test::TempDir dir;
    std::atomic<rs::Service*> service{nullptr};
    vt::http::BackgroundServer server;
    std::unique_ptr<rs::Service> owned;
    vt::http::Client client;
};

} // namespace

TEST(MpegWalk, RefusesWhatIsNotAFrameSequence) {
    EXPECT_FALSE(walkFrames(""));
    EXPECT_FALSE(walkFrames(std::string(2000, '\0')));
    EXPECT_FALSE(walkFrames("ID3 not really"));
    // One valid MPEG-2 64 kbps 22050 Hz header, then a body cut short.
    EXPECT_FALSE(walkFrames(std::string("\xFF\xF3\x80\xC4", 4) + std::string(100, '\0')));
    auto one = walkFrames(std::string("\xFF\xF3\x80\xC4", 4) + std::string(204, '\0'));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->frames, 1);
    EXPECT_EQ(one->sampleRate, 22050);
}

TEST(MpegWalk, ReadsTheTagFrame) {
    const std::string header("\xFF\xF3\x80\xC4", 4); // MPEG-2 mono: 9 bytes of side information
    std::string frame =
        header + std::string(9, '\0') + "Info" + std::string("\0\0\0\x03\0\0\x01\x02\0\0\x30\x39", 12);
    frame.resize(208, '\0');
    auto tag = readInfoTag(frame);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->id, "Info");
    EXPECT_EQ(tag->frames, 258u);
    EXPECT_EQ(tag->bytes, 12345u);
    EXPECT_FALSE(readInfoTag(header + std::string(204, '\0')));
}

TEST_F(AudioTest, EverySeedTrackDecodesToItsStatedLength) {
    Json listing = fetchJSON(server.url() + "/api/tracks?limit=100");
    ASSERT_GE(listing["tracks"].size(), 30u);
    EXPECT_EQ(listing["tracks"].size(), listing["total"].get<std::size_t>());
    for (const auto& track : listing["tracks"])
        checkTrackAudio(track);
}

TEST_F(AudioTest, GeneratedTracksHaveTheRequestedLength) {
    for (int duration : {60, 120, 180, 240}) {
        Json body = {{"title", "Len " + std::to_string(duration)},
                     {"style", "lo-fi piano"},
                     {"duration", duration},
                     {"client", "desktop"}};
        auto queued = fetch(server.url() + "/api/generate", "POST", body.dump());
        ASSERT_EQ(queued.status, 200) << queued.body;
        std::string token = Json::parse(queued.body)["token"];
        Json job;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            job = fetchJSON(server.url() + "/api/job/" + token);
        } while (job["status"] != "done" && std::chrono::steady_clock::now() < giveUp);
        ASSERT_EQ(job["status"], "done") << job;
        EXPECT_EQ(lengthSeconds(job["track"]["length"]), duration);
        checkTrackAudio(job["track"]);
    }
}

TEST_F(AudioTest, StreamSeeksByByteRangesOverTheWire) {
    Json track = fetchJSON(server.url() + "/api/tracks?limit=1&sort=popular")["tracks"][0];
    vt::http::ClientRequest req;
    req.url = track["stream"];
    req.headers.emplace_back("Range", "bytes=2048-4095");
    auto part = client.fetch(req);
    ASSERT_TRUE(part.ok()) << part.error;
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body.size(), 2048u);
    EXPECT_EQ(part.headers.get("Content-Type"), "audio/mpeg");
    auto whole = fetch(track["stream"]);
    EXPECT_EQ(part.body, whole.body.substr(2048, 2048));
}
