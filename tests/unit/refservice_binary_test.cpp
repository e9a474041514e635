// The veltrino-service program as it is run: its ready line, its answers, a clean stop on SIGTERM that
// keeps the catalogue, and its exit codes for a bad command line or a busy port.
#include "http/client.hpp"
#include "refservice/seed.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const std::string kProgram = std::string(VT_BUILD_DIR) + "/veltrino-service";

// The program started with its stdout and stderr on pipes; stopped and reaped on destruction.
class Running {
  public:
    explicit Running(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) pid_ = 0;
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    bool started() const { return pid_ > 0; }
    // The next line of stdout, without its line feed; empty at the end.
    std::string line() {
        std::string s;
        char c = 0;
        while (read(out_, &c, 1) == 1 && c != '\n')
            s += c;
        return s;
    }
    std::string restOfStderr() {
        std::string s;
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(err_, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<std::size_t>(n));
        return s;
    }
    // Sends the signal and gives the exit code (-1 when it did not exit normally).
    int stop(int sig) {
        kill(pid_, sig);
        return wait();
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = 0;
    int out_ = -1, err_ = -1;
};

std::string addressOf(const std::string& readyLine) {
    const std::string prefix = "veltrino-service listening on ";
    EXPECT_TRUE(readyLine.starts_with(prefix)) << readyLine;
    return readyLine.starts_with(prefix) ? readyLine.substr(prefix.size()) : "";
}

} // namespace

TEST(ServiceProgram, ServesUntilSIGTERMAndKeepsItsCatalogue) {
    vt::test::TestFolders home;
    const std::string data = home.dir().file("data");
    Running program({"--port", "0", "--data", data, "--latest", "2.0.0", "--notes", "Big one"});
    ASSERT_TRUE(program.started());
    std::string base = addressOf(program.line());
    EXPECT_EQ(program.line(), "seeded 36 tracks into " + data + "/catalogue.json");
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

    vt::http::Client client;
    auto stats = client.fetch({"GET", base + "/api/stats", {}, std::nullopt});
    ASSERT_TRUE(stats.ok()) << stats.error;
    EXPECT_EQ(nlohmann::json::parse(stats.body)["engine"], "online");
    auto checkin =
        client.fetch({"POST",
                      base + "/api/checkin",
                      {{"Content-Type", "application/json"}},
                      std::string(R"({"install_id":"x","os":"linux/amd64","saved":0,"version":"1.0.0"})")});
    ASSERT_EQ(checkin.status, 200);
    EXPECT_EQ(nlohmann::json::parse(checkin.body)["latest"], "2.0.0");
    EXPECT_EQ(program.line(), R"(checkin install_id="x" os="linux/amd64" saved=0 version="1.0.0")");
    auto track = client.fetch({"GET", base + "/dl/1?c=desktop", {}, std::nullopt});
    EXPECT_EQ(track.status, 200);

    EXPECT_EQ(program.stop(SIGTERM), 0);
    EXPECT_EQ(program.restOfStderr(), "");
    auto saved = nlohmann::json::parse(vt::test::readFile(data + "/catalogue.json"));
    EXPECT_GE(saved["tracks"].size(), 30u);
    EXPECT_TRUE(std::filesystem::exists(data + "/audio/1.mp3"));

    // The stop wrote the play the download counted; a second start reads the same catalogue.
    auto firstTrack = std::find_if(saved["tracks"].begin(), saved["tracks"].end(),
                                   [](const auto& t) { return t["id"] == 1; });
    ASSERT_NE(firstTrack, saved["tracks"].end());
    EXPECT_EQ((*firstTrack)["plays"], vt::refservice::seedTracks().front().plays + 1);
    Running again({"--port", "0", "--data", data});
    addressOf(again.line());
    EXPECT_EQ(again.line(),
              std::to_string(saved["tracks"].size()) + " tracks from " + data + "/catalogue.json");
    EXPECT_EQ(again.stop(SIGINT), 0);
}

TEST(ServiceProgram, DefaultDataFolderIsUnderTMPDIR) {
    vt::test::TestFolders home;
    vt::test::ScopedEnv tmp("TMPDIR", home.tmp().c_str()); // the service inherits it
    Running program({"--port", "0"});
    addressOf(program.line());
    EXPECT_EQ(program.stop(SIGTERM), 0);
    EXPECT_TRUE(std::filesystem::exists(home.tmp() + "/veltrino-service/catalogue.json"));
}

TEST(ServiceProgram, BadCommandLineAndBusyPortExitWithAnError) {
    vt::test::TestFolders home;
    const std::string data = home.dir().file("data");
    Running bad({"--port", "eighty"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_TRUE(
        bad.restOfStderr().starts_with("veltrino-service: --port must be a number from 0 to 65535\nusage:"));

    Running first({"--port", "0", "--data", data});
    std::string base = addressOf(first.line());
    std::string port = base.substr(base.rfind(':') + 1);
    Running second({"--port", port, "--data", data});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_TRUE(
        second.restOfStderr().starts_with("veltrino-service: cannot listen on 127.0.0.1:" + port + ": "));
    EXPECT_EQ(first.stop(SIGTERM), 0);
}
