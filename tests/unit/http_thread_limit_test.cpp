// The server when the system gives it no thread for a connection (Linux): the connection is closed
// unserved, and serving goes on. The server runs in a child process as an unprivileged user whose
// process limit leaves room for the child's own thread, its serving thread, the server's watcher of
// request heads' deadlines and one connection's.
#include "http/server.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vt::http;
using vt::test::RawClient;

namespace {

constexpr uid_t nobody = 65534;

// The tasks (threads of every process) the user runs now: its process limit counts them all.
rlim_t tasksOf(uid_t uid) {
    rlim_t tasks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        uid_t real = static_cast<uid_t>(-1);
        rlim_t threads = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) real = static_cast<uid_t>(std::stoul(line.substr(4)));
            if (line.rfind("Threads:", 0) == 0) threads = std::stoul(line.substr(8));
        }
        if (real == uid) tasks += threads;
    }
    return tasks;
}

void hello(ResponseWriter& w, Request&) {
    w.write("hello");
}

// The child: serves until a byte arrives on `stop`; the port goes out on `ready`. Never returns.
[[noreturn]] void serveAsNobody(rlim_t room, int ready, int stop) {
    const rlimit limit{room, room};
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0 ||
        setrlimit(RLIMIT_NPROC, &limit) != 0)
        _exit(90); // the test is skipped
    {
        BackgroundServer server(hello, "127.0.0.1", 0);
        const int port = server.port();
        if (write(ready, &port, sizeof port) != sizeof port) _exit(91);
        char byte;
        if (read(stop, &byte, 1) != 1) _exit(92);
    }
    _exit(0);
}

bool answered(RawClient& client) {
    return client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
           client.receiveReply().find("hello") != std::string::npos;
}

TEST(HttpServerThreadLimit, AConnectionWithoutAThreadIsClosedAndServingGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to serve as another user under a process limit";
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    const rlim_t room = tasksOf(nobody) + 4;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) serveAsNobody(room, ready[1], stop[0]);
    close(ready[1]);
    close(stop[0]);
    struct Child {
        pid_t pid;
        int stop; // closing it ends the child
        int status = 0;
        bool reaped = false;
        bool running() {
            if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
            return !reaped;
        }
        ~Child() {
            if (stop >= 0) close(stop);
            for (int i = 0; i < 100 && running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (running()) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
    } server{child, stop[1]};
    auto childStatus = [&] {
        return server.running() ? std::string("running") : std::to_string(server.status);
    };

    pollfd wait{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 20000), 1) << "the child serves no port (status " << childStatus() << ")";
    int port = 0;
    if (read(ready[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
        for (int i = 0; i < 200 && server.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!server.running() && WIFEXITED(server.status) && WEXITSTATUS(server.status) == 90)
            GTEST_SKIP() << "this machine has no user " << nobody << " to become";
        FAIL() << "the child could not start serving (status " << childStatus() << ")";
    }
    close(ready[0]);

    // The one connection thread there is room for, kept by a client that stays connected.
    RawClient holder(port);
    ASSERT_TRUE(answered(holder));

    RawClient turnedAway(port);
    turnedAway.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Closed (a reset, as its request lies unread) with not a byte of reply, well before the bound.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(turnedAway.receive(10000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(9))
        << "a connection with no thread was left open";

    // Once the holder's thread has ended, a new connection is served again.
    holder.close();
    bool servedAgain = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!servedAgain && std::chrono::steady_clock::now() < deadline && server.running()) {
        try {
            RawClient next(port);
            servedAgain = answered(next);
        } catch (const std::runtime_error&) {
            break; // nothing listens any more
        }
    }
    EXPECT_TRUE(servedAgain) << "the server stopped serving (child status " << childStatus() << ")";

    // The child ends as asked, with status 0.
    ASSERT_EQ(write(server.stop, "x", 1), 1);
    close(server.stop);
    server.stop = -1;
    for (int i = 0; i < 200 && server.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(server.running()) << "the child did not end within 10 s";
    EXPECT_TRUE(WIFEXITED(server.status) && WEXITSTATUS(server.status) == 0)
        << "child status " << server.status;
}

} // namespace
