#include "http/client_common.hpp"

#include "http/curl_library_linux.hpp"
#include "platform/environment.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vt::http {

namespace {

// Idle handles kept beyond this many are closed, so a burst of requests does not keep sockets for ever.
constexpr std::size_t maxIdleHandles = 16;

struct EasyDeleter {
    void operator()(CURL* h) const { curlLibrary().easyCleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curlLibrary().slistFreeAll(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A header line's part without the spaces around it and the line end.
std::string_view trim(std::string_view s) {
    return text::trimChars(s, " \t\r\n");
}

// State of one transfer, seen by curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const ReplySink* sink = nullptr;
    std::vector<std::pair<std::string, std::string>> fields; // of the reply being received
    bool headDelivered = false;
    bool stoppedBySink = false;

    bool deliverHead() {
        headDelivered = true;
        long status = 0;
        curlLibrary().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        Headers headers;
        for (const auto& [name, value] : fields)
            headers.add(name, value);
        if (sink->onHead && !sink->onHead(static_cast<int>(status), headers)) {
            stoppedBySink = true;
            return false;
        }
        return true;
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new reply (an interim 1xx, a redirect hop, or the final one): only the last one's fields count.
        t->fields.clear();
        return n;
    }
    std::string_view text = trim(line);
    if (text.empty()) return n; // the blank line ending the block
    if ((line.front() == ' ' || line.front() == '\t') && !t->fields.empty()) {
        // An obsolete folded line continues the last field.
        t->fields.back().second += ' ';
        t->fields.back().second += text;
        return n;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    t->fields.emplace_back(std::string(trim(text.substr(0, colon))),
                           std::string(trim(text.substr(colon + 1))));
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->headDelivered && !t->deliverHead()) return 0;
    if (n == 0) return 0;
    if (t->sink->onData && !t->sink->onData(std::string_view(data, n))) {
        t->stoppedBySink = true;
        return 0;
    }
    return n;
}

struct MultiDeleter {
    void operator()(CURLM* m) const { curlLibrary().multiCleanup(m); }
};

// Runs the transfer in steps of at most keepGoingInterval, asking between them whether it is still
// wanted: a caller that gives up is heard at once, even while the peer sends nothing (curl's own perform
// waits up to a second between its checks). A transfer given up is removed unfinished, which closes its
// connection.
CURLcode performWatched(CURL* h, Transfer& transfer, const std::function<bool()>& keepGoing) {
    const CurlLibrary& curl = curlLibrary();
    std::unique_ptr<CURLM, MultiDeleter> multi(curl.multiInit());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl.multiAddHandle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        if (curl.multiPerform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl.multiInfoRead(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            code = message->data.result;
            done = true;
        }
        if (done || running == 0) break;
        if (!keepGoing()) {
            transfer.stoppedBySink = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl.multiPoll(multi.get(), nullptr, 0, static_cast<int>(keepGoingInterval.count()), nullptr);
    }
    curl.multiRemoveHandle(multi.get(), h);
    return code;
}

} // namespace

struct Client::Impl {
    ClientOptions options; // set once, before any request
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
    std::mutex poolMutex;
    std::vector<Easy> idle;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].unlock();
    }

    Easy checkout() {
        {
            std::lock_guard<std::mutex> hold(poolMutex);
            if (!idle.empty()) {
                Easy h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        return Easy(curlLibrary().easyInit());
    }

    void giveBack(Easy h) {
        // Reset drops the options but keeps the live connections and the caches.
        curlLibrary().easyReset(h.get());
        std::lock_guard<std::mutex> hold(poolMutex);
        if (idle.size() < maxIdleHandles) idle.push_back(std::move(h));
    }
};

Client::Client(ClientOptions options) : impl_(new Impl) {
    impl_->options = std::move(options);
    const CurlLibrary& curl = curlLibrary();
    if (!curl.loaded()) return; // every request says why
    impl_->share = curl.shareInit();
    if (impl_->share) {
        curl.shareSetopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl.shareSetopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl.shareSetopt(impl_->share, CURLSHOPT_USERDATA, impl_);
        curl.shareSetopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl.shareSetopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
}

Client::~Client() {
    impl_->idle.clear(); // handles go before the share they use
    if (impl_->share) curlLibrary().shareCleanup(impl_->share);
    delete impl_;
}

ClientResult Client::send(const ClientRequest& request, const ReplySink& sink) {
    ClientResult result;
    result.error = requestFault(request);
    if (!result.error.empty()) return result;
    const CurlLibrary& curl = curlLibrary();
    if (!curl.loaded()) {
        result.error = curl.error;
        return result;
    }

    Easy handle = impl_->checkout();
    if (!handle) {
        result.error = "cannot make a transfer handle";
        return result;
    }
    CURL* h = handle.get();
    const ClientOptions& options = impl_->options;

    Slist headers;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl.slistAppend(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way of sending a field with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Only the caller's fields go out: remove curl's own defaults unless the caller set them (the one for
    // a proxy too: it reaches the service through a proxy that passes it on).
    for (const char* name : {"Accept", "Expect", "Content-Type", "Transfer-Encoding", "Proxy-Connection"}) {
        if (!hasHeader(request, name)) append(std::string(name) + ":");
    }

    char errorBuffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.easy = h;
    transfer.sink = &sink;

    const std::string proxy = proxyFor(request.url, platform::environmentValue);

    curl.easySetopt(h, CURLOPT_URL, request.url.c_str());
    curl.easySetopt(h, CURLOPT_SHARE, impl_->share);
    curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl.easySetopt(h, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl.easySetopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    if (!options.caFile.empty()) {
        // Exactly the file's authorities: the system's folder of roots is left out as well.
        curl.easySetopt(h, CURLOPT_CAINFO, options.caFile.c_str());
        curl.easySetopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Set both explicitly, so curl's own reading of the environment never applies.
    curl.easySetopt(h, CURLOPT_PROXY, proxy.c_str());
    curl.easySetopt(h, CURLOPT_NOPROXY, proxy.empty() ? "*" : "");
    curl.easySetopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easySetopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easySetopt(h, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl.easySetopt(h, CURLOPT_HEADERDATA, &transfer);
    curl.easySetopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl.easySetopt(h, CURLOPT_WRITEDATA, &transfer);

    const std::string& method = request.method;
    if (sendsBody(request)) {
        // A body (possibly empty) with its length.
        const std::string empty;
        const std::string& body = request.body ? *request.body : empty;
        curl.easySetopt(h, CURLOPT_POST, 1L);
        curl.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl.easySetopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
        if (method != "POST") curl.easySetopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl.easySetopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl.easySetopt(h, CURLOPT_HTTPGET, 1L);
        if (method != "GET") curl.easySetopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode code = sink.keepGoing ? performWatched(h, transfer, sink.keepGoing) : curl.easyPerform(h);
    if (code == CURLE_OK && !transfer.headDelivered) transfer.deliverHead();

    long status = 0;
    curl.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.headDelivered) result.status = static_cast<int>(status);
    if (code != CURLE_OK && !transfer.stoppedBySink) {
        result.error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl.easyStrerror(code));
        while (!result.error.empty() && (result.error.back() == '\n' || result.error.back() == '\r'))
            result.error.pop_back();
        if (result.error.empty()) result.error = "transfer failed";
    }

    // The handle must not point at this frame's buffers once it is back in the pool.
    curl.easySetopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl.easySetopt(h, CURLOPT_HTTPHEADER, nullptr);
    impl_->giveBack(std::move(handle));
    return result;
}

} // namespace vt::http
