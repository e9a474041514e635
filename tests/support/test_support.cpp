#include "support/test_support.hpp"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vt::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {
void remember(const char* name, std::string& old, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    if (v) old = v;
}
void restore(const char* name, const std::string& old, bool had) {
    if (had)
        setenv(name, old.c_str(), 1);
    else
        unsetenv(name);
}
} // namespace

GermanLocale::GermanLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    old_ = current ? current : "C";
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

GermanLocale::~GermanLocale() {
    std::setlocale(LC_ALL, old_.c_str());
}

IsolatedHome::IsolatedHome() {
    remember("HOME", oldHome_, hadHome_);
    remember("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
    remember("TMPDIR", oldTmp_, hadTmp_);
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(tmp());
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    setenv("TMPDIR", tmp().c_str(), 1);
}

IsolatedHome::~IsolatedHome() {
    restore("HOME", oldHome_, hadHome_);
    restore("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
    restore("TMPDIR", oldTmp_, hadTmp_);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    remember(name, old_, had_);
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    restore(name_.c_str(), old_, had_);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace vt::test

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::test {

RawClient::RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect");
}

RawClient::~RawClient() {
    close();
}

void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawClient::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string RawClient::receive(int timeoutMs) {
    std::string out;
    out.swap(pending_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string RawClient::receiveReply(int timeoutMs) {
    std::string data;
    data.swap(pending_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto more = [&]() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        return true;
    };
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return data;
    std::string head = data.substr(0, headEnd + 4);
    std::string lower = head;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t end = headEnd + 4;
    bool noBody = head.rfind("HTTP/1.1 304", 0) == 0 || head.rfind("HTTP/1.1 204", 0) == 0;
    if (noBody) {
    } else if (auto cl = lower.find("\r\ncontent-length:"); cl != std::string::npos) {
        size_t len = std::stoul(lower.substr(cl + 17));
        while (data.size() < end + len)
            if (!more()) return data;
        end += len;
    } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        for (;;) {
            size_t lineEnd;
            while ((lineEnd = data.find("\r\n", end)) == std::string::npos)
                if (!more()) return data;
            size_t size = std::stoul(data.substr(end, lineEnd - end), nullptr, 16);
            size_t next = lineEnd + 2 + size + 2;
            while (data.size() < next)
                if (!more()) return data;
            end = next;
            if (size == 0) break;
        }
    } else {
        while (more()) {
        }
        end = data.size();
    }
    pending_ = data.substr(end);
    return data.substr(0, end);
}

bool RawClient::closedByPeer(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

} // namespace vt::test
