#include "http/server.hpp"

#include "http/head_deadlines.hpp"
#include "http/url.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/sockets.hpp"
#include "platform/thread_group.hpp"
#include "platform/time.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

namespace vt::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t drainLimit = 256 << 10;           // unread body we still skip to keep the connection
constexpr std::chrono::milliseconds lingerQuiet{2000};  // for a closing client to stop sending
constexpr std::chrono::milliseconds lingerTotal{30000}; // for one that sends on and on
constexpr std::size_t bufferLimit = 4096;               // buffered reply bytes before the head goes out
constexpr std::size_t directWriteSize = 32 * 1024;      // a piece this large is sent without a copy

bool bodyAllowed(int status) {
    return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

using Parser = beast::http::request_parser<beast::http::buffer_body>;

// The request body, pulled from the socket through the parser as the handler asks for it.
class SocketBodyReader : public BodyReader {
  public:
    SocketBodyReader(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser, bool expectContinue)
        : socket_(socket), buffer_(buffer), parser_(parser), expectContinue_(expectContinue) {}

    std::optional<std::size_t> read(char* out, std::size_t size) override {
        if (failed_) return std::nullopt;
        if (size == 0 || parser_.is_done()) return 0;
        if (expectContinue_) {
            expectContinue_ = false;
            beast::error_code ec;
            static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::write(socket_, asio::buffer(cont), ec);
        }
        while (!parser_.is_done()) {
            parser_.get().body().data = out;
            parser_.get().body().size = size;
            parser_.get().body().more = true;
            beast::error_code ec;
            beast::http::read_some(socket_, buffer_, parser_, ec);
            if (ec == beast::http::error::need_buffer) ec = {};
            if (ec) {
                failed_ = true;
                return std::nullopt;
            }
            std::size_t n = size - parser_.get().body().size;
            if (n > 0) return n;
        }
        return 0;
    }

    bool failed() const { return failed_; }

    // Called as the final reply's head goes out: from then on the client is never told to continue (it
    // would read "100 Continue" as the reply to its next request). True when it was still waiting to be
    // told, so it may or may not send its body now and the connection cannot carry another request.
    bool forgoContinue() {
        bool waiting = expectContinue_ && !parser_.is_done();
        expectContinue_ = false;
        return waiting;
    }

  private:
    tcp::socket& socket_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    bool expectContinue_;
    bool failed_ = false;
};

class ConnectionWriter : public ResponseWriter {
  public:
    ConnectionWriter(tcp::socket& socket, bool head, bool closeAfter, std::function<bool()> bodyLeftBehind)
        : socket_(socket), head_(head), close_(closeAfter), bodyLeftBehind_(std::move(bodyLeftBehind)) {}

    Headers& header() override { return headers_; }

    void writeHeader(int status) override {
        if (status_ != 0) return;
        status_ = status;
    }

    bool write(std::string_view data) override {
        if (status_ == 0) writeHeader(200);
        if (broken_ || aborted_) return false;
        // Never more than the length the handler declared: the rest would be read as the next reply.
        bool tooLong = false;
        if (auto declared = declaredLength(); declared && written_ + data.size() > *declared) {
            data = data.substr(0, *declared - std::min(*declared, written_));
            tooLong = true;
        }
        written_ += data.size();
        if (tooLong) {
            if (!head_ && bodyAllowed(status_)) buffer_.append(data);
            return false;
        }
        if (head_ || !bodyAllowed(status_)) return true;
        // A large piece (a file's) goes out with what is buffered, straight from the caller's bytes: a
        // copy less. Smaller ones are gathered as before, which measured faster for replies of a few KB.
        if (data.size() >= directWriteSize) return sendBuffered(data);
        buffer_.append(data);
        if (buffer_.size() >= bufferLimit) return flush();
        return true;
    }

    bool flush() override { return sendBuffered({}); }

    // The last bytes of a body of declared length (a whole file, one range) go from the file to the socket
    // by the kernel, after the head and what is buffered. The rest (ranges between part heads, a chunked
    // or cut reply, HEAD) and what the kernel will not send, the loop reads and writes.
    bool writeFile(platform::File& file, std::uint64_t offset, std::uint64_t length) override {
        if (status_ == 0) writeHeader(200);
        const auto declared = declaredLength();
        if (broken_ || aborted_ || head_ || !bodyAllowed(status_) || !declared ||
            written_ + length != *declared)
            return ResponseWriter::writeFile(file, offset, length);
        if (!sendBuffered({})) return false;
        const platform::FileSend sent = file.sendTo(socket_.native_handle(), offset, length);
        written_ += sent.sent;
        if (sent.failed) {
            broken_ = true;
            return false;
        }
        if (sent.sent == length) return true;
        // Refused, or the file ended early: the loop takes the rest (and ends the reply short if need be).
        return ResponseWriter::writeFile(file, offset + sent.sent, length - sent.sent);
    }

    int status() const override { return status_; }

    bool peerClosed() override { return broken_ || platform::peerHasClosed(socket_.native_handle()); }

    void abort() override {
        aborted_ = true;
        close_ = true;
    }

    // Completes the reply; false when the connection must close.
    bool finish() {
        if (status_ == 0) writeHeader(200);
        if (aborted_) {
            // What came goes out, the body's end never: the close then tells the client the reply broke.
            sendBuffered({});
            return false;
        }
        // A body shorter than declared leaves the peer waiting for bytes that never come: end the
        // connection so it sees the cut at once.
        if (auto declared = declaredLength();
            declared && written_ < *declared && !head_ && bodyAllowed(status_))
            close_ = true;
        if (!headSent_) {
            std::string head = headText(true);
            send({head, buffer_});
        } else if (chunked_) {
            flush();
            send({"0\r\n\r\n"});
        } else {
            flush();
        }
        return !broken_ && !close_;
    }

    bool broken() const { return broken_; }

  private:
    std::optional<std::size_t> declaredLength() const { return http::declaredLength(headers_); }

    // The head, the chunk framing, the buffered bytes and `more` go out in one gathered write.
    bool sendBuffered(std::string_view more) {
        if (status_ == 0) writeHeader(200);
        if (broken_) return false;
        std::string head = headSent_ ? std::string() : headText(false);
        const std::size_t length = buffer_.size() + more.size();
        char size[32] = "";
        if (chunked_ && length > 0) std::snprintf(size, sizeof size, "%zx\r\n", length);
        std::string_view tail = chunked_ && length > 0 ? "\r\n" : "";
        send({head, size, buffer_, more, tail});
        buffer_.clear();
        return !broken_;
    }

    void send(std::initializer_list<std::string_view> parts) {
        if (broken_) return;
        std::vector<asio::const_buffer> buffers;
        for (auto part : parts)
            if (!part.empty()) buffers.emplace_back(part.data(), part.size());
        if (buffers.empty()) return;
        beast::error_code ec;
        asio::write(socket_, buffers, ec);
        if (ec) broken_ = true;
    }

    // The status line and headers, settling how the body is framed.
    std::string headText(bool final) {
        headSent_ = true;
        bool hasBody = bodyAllowed(status_);
        if (hasBody && !headers_.has("Content-Length") && !headers_.has("Transfer-Encoding")) {
            if (final) {
                if (!head_ || written_ > 0) headers_.set("Content-Length", std::to_string(written_));
            } else if (!head_) {
                chunked_ = true;
                headers_.set("Transfer-Encoding", "chunked");
            }
        }
        if (!hasBody) {
            headers_.del("Content-Length");
            headers_.del("Transfer-Encoding");
        }
        if (!headers_.has("Date")) headers_.set("Date", platform::httpDate(std::time(nullptr)));
        // A body the handler left unread that cannot be skipped ends the connection after this reply.
        if (bodyLeftBehind_()) close_ = true;
        if (close_) headers_.set("Connection", "close");
        if (headers_.get("Connection") == "close") close_ = true;
        std::string text = "HTTP/1.1 " + std::to_string(status_) + " ";
        text += statusText(status_);
        text += "\r\n";
        for (const auto& [k, v] : headers_.fields()) {
            // A value may never end a header early.
            if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
                continue;
            text += k;
            text += ": ";
            text += v;
            text += "\r\n";
        }
        text += "\r\n";
        return text;
    }

    tcp::socket& socket_;
    bool head_;
    bool close_;
    std::function<bool()> bodyLeftBehind_;
    Headers headers_;
    int status_ = 0;
    bool headSent_ = false;
    bool chunked_ = false;
    bool broken_ = false;
    bool aborted_ = false;
    std::size_t written_ = 0;
    std::string buffer_;
};

void replyBare(tcp::socket& socket, int status) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                       std::to_string(status) + " " + std::string(statusText(status));
    beast::error_code ec;
    asio::write(socket, asio::buffer(text), ec);
}

// How reading a request head ended: `ended` is the client gone or silent for good, and is not answered.
enum class HeadRead { whole, malformed, tooLarge, timedOut, ended };

// Reads one request head into the parser, no longer than requestHeadLimit. Its deadline runs from its
// first byte; bytes already buffered (sent while the last reply went out) count from now. The wait for
// that first byte has no deadline: it is a kept-alive connection's idle time.
HeadRead readRequestHead(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser,
                         HeadDeadlines& deadlines, std::chrono::milliseconds deadline) {
    parser.header_limit(static_cast<std::uint32_t>(requestHeadLimit));
    std::size_t parsed = 0; // head bytes the parser has taken from the buffer
    std::optional<HeadDeadlines::Clock::time_point> due;
    // A deadline that struck as the head came in has ended the socket all the same.
    auto settle = [&](HeadRead outcome) {
        if (due && deadlines.disarm(socket.native_handle(), *due)) return HeadRead::timedOut;
        return outcome;
    };
    for (;;) {
        if (buffer.size() > 0) {
            beast::error_code ec;
            const std::size_t taken = parser.put(buffer.data(), ec);
            buffer.consume(taken);
            parsed += taken;
            if (ec == beast::http::error::header_limit) return settle(HeadRead::tooLarge);
            if (ec && ec != beast::http::error::need_more) return settle(HeadRead::malformed);
            if (parser.is_header_done())
                return settle(parsed > requestHeadLimit ? HeadRead::tooLarge : HeadRead::whole);
        }
        // What is held is all head so far, and the head has not ended: one byte more would be too many.
        const std::size_t held = parsed + buffer.size();
        if (held >= requestHeadLimit) return settle(HeadRead::tooLarge);
        if (held > 0 && !due) {
            due = HeadDeadlines::Clock::now() + deadline;
            deadlines.arm(socket.native_handle(), *due);
        }
        beast::error_code ec;
        const std::size_t room = std::min(beast::read_size(buffer, 65536), requestHeadLimit - held);
        buffer.commit(socket.read_some(buffer.prepare(room), ec));
        // A head cut off by the client's close is answered, as a bad request, in case it still reads.
        if (ec == asio::error::eof && held > 0) return settle(HeadRead::malformed);
        if (ec) return settle(HeadRead::ended);
    }
}

// Fills the request from the parsed head; false when the target is not a usable origin-form path.
bool fillRequest(Request& r, const beast::http::request<beast::http::buffer_body>& msg) {
    r.method = std::string(msg.method_string());
    r.target = std::string(msg.target());
    std::string_view target = r.target;
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
        auto slash = target.find('/', target.find("://") + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (target.empty() || target.front() != '/') return false;
    auto hash = target.find('#');
    if (hash != std::string_view::npos) target = target.substr(0, hash);
    auto q = target.find('?');
    r.rawPath = std::string(target.substr(0, q));
    r.rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    auto decoded = percentDecode(r.rawPath, false);
    if (!decoded) return false;
    r.path = std::move(*decoded);
    for (const auto& field : msg) {
        auto name = field.name_string();
        auto value = field.value();
        r.headers.add(std::string_view(name.data(), name.size()),
                      std::string_view(value.data(), value.size()));
    }
    return true;
}

} // namespace

struct Server::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    int port = 0;
    std::atomic<bool> closed{false};
    std::atomic<int> active{0};
    std::mutex mutex;
    std::condition_variable idle;
    std::set<platform::SocketHandle> sockets; // the connections being served
    platform::SocketHandle listenSocket = -1;
    tcp::endpoint knockEndpoint; // where close() connects to wake the accept loop
    platform::ThreadGroup connectionThreads;
    ServerOptions options;
    HeadDeadlines headDeadlines;

    void serveConnection(tcp::socket socket, const std::shared_ptr<Handler>& handler);
    // One connection fewer, told to close(), which waits for none to be left.
    void connectionEnded() {
        std::lock_guard lock(mutex);
        active--;
        idle.notify_all();
    }
};

void Server::Impl::serveConnection(tcp::socket socket, const std::shared_ptr<Handler>& handler) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    std::string remote;
    auto endpoint = socket.remote_endpoint(ec);
    if (!ec) remote = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    beast::flat_buffer buffer;
    for (;;) {
        Parser parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        const HeadRead head = readRequestHead(socket, buffer, parser, headDeadlines, options.headDeadline);
        if (head == HeadRead::tooLarge) replyBare(socket, 431);
        if (head == HeadRead::malformed) replyBare(socket, 400);
        // A client that took longer than the deadline over its head is not one that reads a reply, and
        // its socket is ended already.
        if (head != HeadRead::whole) break;
        auto& msg = parser.get();
        Request request;
        if (!fillRequest(request, msg)) {
            replyBare(socket, 400);
            break;
        }
        request.remoteAddr = remote;
        bool expectContinue = false;
        if (auto it = msg.find(beast::http::field::expect); it != msg.end())
            expectContinue = beast::iequals(it->value(), "100-continue");
        SocketBodyReader body(socket, buffer, parser, expectContinue);
        request.body = &body;
        ConnectionWriter writer(socket, request.method == "HEAD", !msg.keep_alive(), [&parser, &body] {
            if (parser.is_done()) return false;
            if (body.forgoContinue()) return true;
            auto left = parser.content_length_remaining();
            return !left || *left > drainLimit;
        });
        try {
            (*handler)(writer, request);
        } catch (...) {
            // A handler must not take the connection down; what it sent stands.
            if (writer.status() == 0) writeError(writer, "internal error", 500);
        }
        bool keep = writer.finish();
        // Skip what the handler left of the body, within reason, so the connection can carry on.
        if (keep && !body.failed() && !parser.is_done()) {
            char sink[16384];
            std::size_t skipped = 0;
            while (skipped <= drainLimit) {
                auto n = body.read(sink, sizeof sink);
                if (!n || *n == 0) break;
                skipped += *n;
            }
            keep = parser.is_done();
        }
        if (!keep || body.failed()) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // A client may still be sending a body it will never get to finish: the last reply must reach it.
    if (!ec) platform::lingerUntilPeerCloses(socket.native_handle(), lingerQuiet, lingerTotal);
    {
        std::lock_guard lock(mutex);
        sockets.erase(socket.native_handle());
    }
    socket.close(ec);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    close();
}

platform::Result<std::unique_ptr<Server>> Server::listen(const std::string& address, int port,
                                                         ServerOptions options) {
    platform::ignoreBrokenPipe();
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>();
    } catch (const std::system_error& e) {
        return platform::Failure{std::string("no thread to keep request deadlines: ") + e.what()};
    }
    impl->options = options;
    beast::error_code ec;
    auto addr = asio::ip::make_address(address, ec);
    if (ec) return platform::Failure{"listen tcp " + address + ": " + ec.message()};
    tcp::endpoint endpoint(addr, static_cast<unsigned short>(port));
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        if (std::error_code reserved = platform::reserveListeningAddress(impl->acceptor.native_handle()))
            ec = beast::error_code(reserved.value(), boost::system::system_category());
    }
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return platform::Failure{"listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message()};
    impl->port = impl->acceptor.local_endpoint().port();
    impl->listenSocket = impl->acceptor.native_handle();
    impl->knockEndpoint = impl->acceptor.local_endpoint();
    if (addr.is_unspecified())
        impl->knockEndpoint.address(addr.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                                 : asio::ip::address(asio::ip::address_v6::loopback()));
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

int Server::port() const {
    return impl_->port;
}

std::string Server::serve(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    for (;;) {
        tcp::socket socket(impl_->io);
        beast::error_code ec;
        impl_->acceptor.accept(socket, ec);
        if (ec) {
            if (impl_->closed) {
                // Only this thread touches the acceptor; close() merely woke it.
                impl_->acceptor.close(ec);
                return "server closed";
            }
            // Running out of descriptors is passing; anything else ends serving.
            if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            return "accept tcp: " + ec.message();
        }
        {
            // Counted under the lock that close() waits with, so no thread starts once it has stopped
            // waiting.
            std::lock_guard lock(impl_->mutex);
            if (impl_->closed) {
                // close()'s own knock, or a client that came too late.
                impl_->acceptor.close(ec);
                return "server closed";
            }
            impl_->active++;
            // Known to close() from here on, before its thread has begun: a close() in between would
            // otherwise miss it, and wait for ever on a thread reading from a silent client.
            impl_->sockets.insert(socket.native_handle());
        }
        Impl* impl = impl_.get();
        // Shared only to fit a copyable function: the connection's thread is its one user.
        auto accepted = std::make_shared<tcp::socket>(std::move(socket));
        try {
            impl->connectionThreads.start([impl, shared, accepted]() mutable {
                impl->serveConnection(std::move(*accepted), shared);
                shared.reset(); // the handler's last owner may be this thread: released while close() waits
                impl->connectionEnded();
            });
        } catch (const std::system_error&) {
            // The system has no thread to give just now: this connection goes unserved, closed, and the
            // next ones are served once threads end.
            {
                std::lock_guard lock(impl->mutex);
                impl->sockets.erase(accepted->native_handle());
            }
            impl->connectionEnded();
            accepted->close(ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void Server::close() {
    if (impl_->closed.exchange(true)) return;
    // Wakes the blocked accept without touching the acceptor object from this thread.
    platform::interruptSocket(impl_->listenSocket);
    // Some systems (Windows) only end an accept already under way, and later ones still wait: a
    // connection of our own ends the serving loop whenever it gets to accept.
    {
        tcp::socket knock(impl_->io);
        beast::error_code ignored;
        knock.connect(impl_->knockEndpoint, ignored);
    }
    std::unique_lock lock(impl_->mutex);
    for (platform::SocketHandle socket : impl_->sockets)
        platform::interruptSocket(socket);
    // Connection threads use the Impl until their last step: wait for every one of them, however long a
    // handler takes, so the Impl can go.
    impl_->idle.wait(lock, [&] { return impl_->active == 0; });
    lock.unlock();
    impl_->connectionThreads.joinAll();
}

platform::SocketHandle Server::listeningSocket() const {
    return impl_->listenSocket;
}

int Server::activeConnections() const {
    return impl_->active;
}

BackgroundServer::BackgroundServer(Handler handler, const std::string& address, int port,
                                   ServerOptions options) {
    auto listening = Server::listen(address, port, options);
    if (!listening) throw std::runtime_error(listening.error());
    server_ = std::move(*listening);
    thread_ = new std::thread([this, h = std::move(handler)]() mutable { server_->serve(std::move(h)); });
}

BackgroundServer::~BackgroundServer() {
    server_->close();
    thread_->join();
    delete thread_;
}

std::string BackgroundServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

} // namespace vt::http
