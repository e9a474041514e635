// vtload: the benchmark's own HTTP/1.1 load client for what wrk cannot do exactly: a fixed number of
// requests with every request's time kept (medians and p99 from all samples, not a histogram), random
// byte ranges, and connections that ask for a stream and then read it slowly.
//
// Headers that must not show in the process list (the session token) come from the environment
// variable VTLOAD_HEADERS, one "Name: value" a line, as well as from --header.
//
//   vtload seq   --port P [--requests N] [--header "K: V"]... [--range SIZE:CHUNK] [--seed S] PATH...
//       one keep-alive connection, N requests one after another, the paths taken in turn; prints
//       {"requests":N,"errors":E,"median_us":..,"p99_us":..,"mean_us":..,"bytes":..}
//   vtload hold  --port P --streams N [--header "K: V"]... [--rate BYTES_PER_SECOND] PATH
//       opens N connections that each GET the path, prints "ready N" once every reply head has come,
//       then reads each stream at the given rate (0: not at all) until standard input closes.
//   vtload start --runs N [--port P] -- PROGRAM ARG...
//       starts the program N times; each time measures from just before exec to the end of the first
//       answered GET / (on port P, or on the port of the first http://127.0.0.1:PORT address the program
//       prints), then ends it with SIGTERM and waits for it; prints {"runs":N,"median_ms":..,...}
//
// Loopback only: it connects to 127.0.0.1 and nowhere else.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string mode;
    int port = 0;
    long requests = 1000;
    int streams = 0;
    long rate = 0;
    std::vector<std::string> headers;
    std::vector<std::string> paths;
    std::uint64_t rangeSize = 0;
    std::uint64_t rangeChunk = 0;
    unsigned seed = 1;
    int runs = 0;
    std::vector<std::string> command;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "vtload: %s\n", message.c_str());
    std::exit(2);
}

int connectLoopback(int port, int rcvbuf = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        die("connect 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    return fd;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One client connection that reads whole replies (Content-Length, chunked, or to the close).
class Connection {
  public:
    explicit Connection(int port) : port_(port) {}
    ~Connection() { reset(); }

    // Sends one request and reads its whole reply; the status, or -1 when the exchange failed.
    int exchange(const std::string& request, std::uint64_t& bodyBytes) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0) fd_ = connectLoopback(port_);
            if (sendAll(fd_, request)) {
                int status = readReply(bodyBytes);
                if (status > 0) return status;
            }
            reset();
            if (attempt == 0 && fresh_) break; // a new connection that fails is a real failure
        }
        return -1;
    }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
        fresh_ = true;
    }

    bool fill() {
        char chunk[65536];
        ssize_t n;
        do {
            n = ::recv(fd_, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool readLine(std::string& line) {
        for (;;) {
            auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            if (!fill()) return false;
        }
    }

    // Skips `count` body bytes, partly from what is buffered already.
    bool skip(std::uint64_t count) {
        std::uint64_t fromBuffer = std::min<std::uint64_t>(count, buffer_.size());
        buffer_.erase(0, fromBuffer);
        count -= fromBuffer;
        char sink[262144];
        while (count > 0) {
            ssize_t n = ::recv(fd_, sink, std::min<std::uint64_t>(count, sizeof sink), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            count -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

    int readReply(std::uint64_t& bodyBytes) {
        fresh_ = false;
        std::string line;
        if (!readLine(line) || line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return -1;
        int status = std::atoi(line.c_str() + 9);
        long long length = -1;
        bool chunked = false;
        bool closeAfter = false;
        for (;;) {
            if (!readLine(line)) return -1;
            if (line.empty()) break;
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            std::string lower = value;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (name == "content-length") length = std::atoll(value.c_str());
            if (name == "transfer-encoding" && lower.find("chunked") != std::string::npos) chunked = true;
            if (name == "connection" && lower.find("close") != std::string::npos) closeAfter = true;
        }
        bodyBytes = 0;
        if (status == 304 || status == 204 || (status >= 100 && status < 200)) {
        } else if (chunked) {
            for (;;) {
                if (!readLine(line)) return -1;
                std::uint64_t size = std::strtoull(line.c_str(), nullptr, 16);
                if (size == 0) {
                    while (readLine(line) && !line.empty()) {
                    }
                    break;
                }
                if (!skip(size) || !readLine(line)) return -1;
                bodyBytes += size;
            }
        } else if (length >= 0) {
            if (!skip(static_cast<std::uint64_t>(length))) return -1;
            bodyBytes = static_cast<std::uint64_t>(length);
        } else {
            bodyBytes = buffer_.size();
            buffer_.clear();
            while (fill()) {
                bodyBytes += buffer_.size();
                buffer_.clear();
            }
            closeAfter = true;
        }
        if (closeAfter) reset();
        return status;
    }

    int port_;
    int fd_ = -1;
    bool fresh_ = true;
    std::string buffer_;
};

std::string requestText(const Options& o, const std::string& path, const std::string& extraHeader) {
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(o.port) + "\r\n";
    for (const auto& h : o.headers)
        text += h + "\r\n";
    if (!extraHeader.empty()) text += extraHeader + "\r\n";
    text += "\r\n";
    return text;
}

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return 0;
    // Nearest rank: the smallest sample at or above p percent of all samples.
    std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

int runSequential(const Options& o) {
    if (o.paths.empty()) die("seq needs at least one path");
    Connection conn(o.port);
    std::mt19937_64 random(o.seed);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(o.requests));
    long errors = 0;
    std::uint64_t totalBytes = 0;
    // Requests are made before the clock starts, so only the exchange is timed.
    for (long i = 0; i < o.requests; ++i) {
        std::string range;
        if (o.rangeChunk > 0) {
            std::uint64_t last = o.rangeSize - o.rangeChunk;
            std::uint64_t start = random() % (last + 1);
            range = "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + o.rangeChunk - 1);
        }
        std::string request = requestText(o, o.paths[static_cast<std::size_t>(i) % o.paths.size()], range);
        std::uint64_t bytes = 0;
        auto begin = Clock::now();
        int status = conn.exchange(request, bytes);
        auto end = Clock::now();
        if (status < 200 || status >= 400) ++errors;
        totalBytes += bytes;
        samples.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    double mean = 0;
    for (double s : samples)
        mean += s;
    mean /= static_cast<double>(std::max<std::size_t>(1, samples.size()));
    std::sort(samples.begin(), samples.end());
    std::printf("{\"requests\":%ld,\"errors\":%ld,\"median_us\":%.1f,\"p99_us\":%.1f,\"mean_us\":%.1f,"
                "\"bytes\":%llu}\n",
                o.requests, errors, percentile(samples, 50), percentile(samples, 99), mean,
                static_cast<unsigned long long>(totalBytes));
    return errors == 0 ? 0 : 1;
}

// Reads the reply head of a held stream; false when the server did not answer with 200 or 206.
bool readHead(int fd, std::string& rest) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    rest = head.substr(head.find("\r\n\r\n") + 4);
    return head.compare(0, 12, "HTTP/1.1 200") == 0 || head.compare(0, 12, "HTTP/1.1 206") == 0;
}

int runHold(const Options& o) {
    if (o.paths.size() != 1 || o.streams <= 0) die("hold needs --streams N and one path");
    std::vector<int> fds;
    // Small receive buffers, as a player that reads as it plays would leave.
    for (int i = 0; i < o.streams; ++i) {
        int fd = connectLoopback(o.port, 65536);
        if (!sendAll(fd, requestText(o, o.paths[0], ""))) die("send failed");
        fds.push_back(fd);
    }
    for (int fd : fds) {
        std::string rest;
        if (!readHead(fd, rest)) die("a held stream was refused");
    }
    std::printf("ready %d\n", o.streams);
    std::fflush(stdout);
    // Each tick reads rate/10 bytes from every stream, until standard input closes.
    std::vector<char> sink(static_cast<std::size_t>(std::max<long>(o.rate / 10, 1)));
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 100) > 0) {
            char c;
            if (::read(STDIN_FILENO, &c, 1) <= 0) break;
        }
        if (o.rate <= 0) continue;
        for (int fd : fds)
            (void)::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    }
    for (int fd : fds)
        ::close(fd);
    return 0;
}

// One connection attempt: true when GET / was answered with a status line.
bool tryGetRoot(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n")) {
        std::string reply;
        char chunk[65536];
        ssize_t n;
        // The whole reply, to the server's close.
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            reply.append(chunk, static_cast<std::size_t>(n));
        answered = reply.compare(0, 12, "HTTP/1.1 200") == 0;
    }
    ::close(fd);
    return answered;
}

// The port of the first loopback address the program prints on its standard output.
int portFromOutput(int fd, Clock::time_point deadline) {
    std::string out;
    const std::string marker = "http://127.0.0.1:";
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return -1;
        out.append(chunk, static_cast<std::size_t>(n));
        auto at = out.find(marker);
        if (at != std::string::npos) {
            auto end = out.find_first_not_of("0123456789", at + marker.size());
            if (end != std::string::npos) return std::atoi(out.c_str() + at + marker.size());
        }
    }
    return -1;
}

int runStart(const Options& o) {
    if (o.command.empty() || o.runs <= 0) die("start needs --runs N -- PROGRAM ARG...");
    std::vector<char*> argv;
    for (const auto& a : o.command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<double> samples;
    for (int run = 0; run < o.runs; ++run) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
        auto begin = Clock::now();
        pid_t child = ::fork();
        if (child < 0) die("fork failed");
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        auto deadline = begin + std::chrono::seconds(10);
        int port = o.port > 0 ? o.port : portFromOutput(out[0], deadline);
        bool answered = false;
        while (port > 0 && !answered && Clock::now() < deadline) {
            answered = tryGetRoot(port);
            if (!answered) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        auto end = Clock::now();
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(out[0]);
        if (!answered) die("the program did not answer GET / within 10 s");
        samples.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    }
    std::sort(samples.begin(), samples.end());
    std::printf("{\"runs\":%d,\"median_ms\":%.2f,\"min_ms\":%.2f,\"max_ms\":%.2f}\n", o.runs,
                percentile(samples, 50), samples.front(), samples.back());
    return 0;
}

Options parse(int argc, char** argv) {
    Options o;
    if (argc < 2) die("usage: vtload seq|hold --port P ... PATH...");
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--port")
            o.port = std::atoi(value().c_str());
        else if (a == "--requests")
            o.requests = std::atol(value().c_str());
        else if (a == "--streams")
            o.streams = std::atoi(value().c_str());
        else if (a == "--rate")
            o.rate = std::atol(value().c_str());
        else if (a == "--header")
            o.headers.push_back(value());
        else if (a == "--runs")
            o.runs = std::atoi(value().c_str());
        else if (a == "--") {
            o.command.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--seed")
            o.seed = static_cast<unsigned>(std::atol(value().c_str()));
        else if (a == "--range") {
            std::string v = value();
            auto colon = v.find(':');
            if (colon == std::string::npos) die("--range takes SIZE:CHUNK");
            o.rangeSize = std::strtoull(v.c_str(), nullptr, 10);
            o.rangeChunk = std::strtoull(v.c_str() + colon + 1, nullptr, 10);
            if (o.rangeChunk == 0 || o.rangeChunk > o.rangeSize) die("bad --range");
        } else if (!a.empty() && a[0] == '/')
            o.paths.push_back(a);
        else
            die("unknown argument " + a);
    }
    if (const char* env = std::getenv("VTLOAD_HEADERS")) {
        std::string_view rest = env;
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (!line.empty()) o.headers.emplace_back(line);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
    }
    if (o.port <= 0 && o.mode != "start") die("--port is required");
    return o;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    if (o.mode == "seq") return runSequential(o);
    if (o.mode == "hold") return runHold(o);
    if (o.mode == "start") return runStart(o);
    die("unknown mode " + o.mode);
}
