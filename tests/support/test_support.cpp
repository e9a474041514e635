#include "support/test_support.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <boost/asio.hpp>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#ifdef _WIN32
#include "platform/win32_text_windows.hpp"

#include <windows.h>
#endif

namespace vt::test {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("vt-test-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
    return vt::platform::joinPath(path_, name);
}

// UTF-8 both ways, as the program reads its environment (on Windows the narrow calls would pass the text
// through the ANSI code page).
std::optional<std::string> getEnv(const char* name) {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(vt::platform::widen(name).c_str());
    return v ? std::optional<std::string>(vt::platform::narrow(v)) : std::nullopt;
#else
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

void setEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable there; _wputenv_s updates the process's environment block too.
    _wputenv_s(vt::platform::widen(name).c_str(), vt::platform::widen(value ? *value : "").c_str());
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

std::set<std::string> requestFieldNames(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::set<std::string> names;
    for (const auto& [name, value] : fields) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#ifdef _WIN32
        if (lower == "connection" && value == "Keep-Alive") continue;
#endif
        names.insert(lower);
    }
    return names;
}

bool underWine() {
#ifdef _WIN32
    // Wine's ntdll carries an export of its own that Windows' never has.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

GermanLocale::GermanLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    old_ = current ? current : "C";
#ifdef _WIN32
    active_ = std::setlocale(LC_ALL, "German_Germany.1252") != nullptr;
#else
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
#endif
}

GermanLocale::~GermanLocale() {
    std::setlocale(LC_ALL, old_.c_str());
}

TestFolders::TestFolders() {
    for (const std::string& path : {home(), config(), tmp()})
        std::filesystem::create_directories(fromUtf8(path));
}

std::string TestFolders::dataFolder() const {
    std::string folder = vt::platform::joinPath(config(), "Veltrino");
    std::filesystem::create_directories(fromUtf8(folder));
    return folder;
}

std::string TestFolders::musicFolder() const {
    return vt::platform::joinPath(vt::platform::joinPath(home(), "Music"), "Veltrino");
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name), old_(getEnv(name)) {
    setEnv(name, value ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
    setEnv(name_.c_str(), old_);
}

std::string systemErrorText(SystemError which) {
#ifdef _WIN32
    // Windows tells a missing folder and a file in the way apart by neither: both are a path not found.
    const int codes[] = {ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS};
#else
    const int codes[] = {ENOENT, ENOTDIR, EISDIR, EEXIST};
#endif
    return vt::platform::errorText(codes[static_cast<int>(which)]);
}

std::filesystem::path fromUtf8(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(fromUtf8(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(fromUtf8(path), std::ios::binary | std::ios::trunc);
    out << content;
}

namespace asio = boost::asio;
using asio::ip::tcp;

struct RawClient::Socket {
    asio::io_context io;
    tcp::socket socket{io};

    // Runs one asynchronous operation until it completes or the deadline passes (then it is cancelled).
    template <typename Start> bool runUntil(std::chrono::steady_clock::time_point deadline, Start start) {
        bool done = false;
        io.restart();
        start(done);
        io.run_until(deadline);
        if (done) return true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
        io.restart();
        // The cancelled handler; should a system not cancel it, closing the socket ends it for sure.
        io.run_for(std::chrono::seconds(5));
        if (!done) {
            socket.close(ignored);
            io.restart();
            io.run();
        }
        return false;
    }
};

RawClient::RawClient(int port) : socket_(std::make_unique<Socket>()) {
    boost::system::error_code ec;
    socket_->socket.connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    if (ec) throw std::runtime_error("connect");
}

RawClient::~RawClient() {
    close();
}

void RawClient::close() {
    boost::system::error_code ignored;
    socket_->socket.close(ignored);
}

bool RawClient::send(const std::string& bytes, int timeoutMs) {
    boost::system::error_code ec;
    bool written = socket_->runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                                     [&](bool& done) {
                                         asio::async_write(socket_->socket, asio::buffer(bytes),
                                                           [&](boost::system::error_code e, std::size_t) {
                                                               ec = e;
                                                               done = true;
                                                           });
                                     });
    return written && !ec;
}

bool RawClient::readSome(std::string& out, std::chrono::steady_clock::time_point deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    char buf[65536];
    boost::system::error_code ec;
    std::size_t n = 0;
    socket_->runUntil(deadline, [&](bool& done) {
        socket_->socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code e, std::size_t got) {
            ec = e;
            n = got;
            done = true;
        });
    });
    // Bytes that raced the cancellation still count.
    out.append(buf, n);
    return !ec && n > 0;
}

std::string RawClient::receive(int timeoutMs) {
    std::string out;
    out.swap(pending_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readSome(out, deadline)) {
    }
    return out;
}

bool RawClient::receiveUntil(const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.find(text) == std::string::npos)
        if (!readSome(pending_, deadline)) return false;
    return true;
}

std::string RawClient::receiveReply(int timeoutMs) {
    std::string data;
    data.swap(pending_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto more = [&]() { return readSome(data, deadline); };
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    boost::system::error_code waited;
    bool ready = socket_->runUntil(deadline, [&](bool& done) {
        socket_->socket.async_wait(tcp::socket::wait_read, [&](boost::system::error_code e) {
            waited = e;
            done = true;
        });
    });
    if (!ready || waited) return false;
    char c;
    boost::system::error_code ec;
    std::size_t n = socket_->socket.receive(asio::buffer(&c, 1), tcp::socket::message_peek, ec);
    return n == 0 && ec == asio::error::eof;
}

} // namespace vt::test
