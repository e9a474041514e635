// One WinHTTP request in asynchronous mode, waited for step by step (see the header).
#include "http/winhttp_request_windows.hpp"

#include "http/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

namespace vt::http {

// What WinHTTP's callbacks and the waiting caller share. The handle holds one reference (a heap-held
// shared_ptr given as the handle's context value) and lets it go with WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING,
// the last callback WinHTTP makes for a handle; the caller holds the other.
struct WinHttpRequest::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool completed = false; // the pending step has ended
    bool failed = false;
    DWORD error = 0;
    DWORD bytes = 0;
    DWORD certificateFlags = 0;
    std::string buffer; // what a read fills or a write sends from, kept while the handle lives
};

namespace {

using StateRef = std::shared_ptr<WinHttpRequest::State>;

DWORD dwordAt(const void* info, DWORD size) {
    return info && size >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD size) {
    if (!context) return;
    auto* ref = reinterpret_cast<StateRef*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete ref;
        return;
    }
    WinHttpRequest::State& state = **ref;
    std::lock_guard<std::mutex> hold(state.mutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        // Comes before the failure of the step it ends; not a completion of its own.
        state.certificateFlags = dwordAt(info, size);
        return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        state.bytes = dwordAt(info, size);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state.bytes = size;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        state.failed = true;
        state.error =
            info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    default:
        return;
    }
    state.completed = true;
    state.changed.notify_all();
}

constexpr DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                WINHTTP_CALLBACK_FLAG_HANDLES;

} // namespace

WinHttpRequest::WinHttpRequest(Clock::time_point deadline, std::function<bool()> keepGoing)
    : deadline_(deadline), keepGoing_(std::move(keepGoing)), state_(std::make_shared<State>()) {}

WinHttpRequest::~WinHttpRequest() {
    close();
}

bool WinHttpRequest::open(HINTERNET connection, const wchar_t* method, const wchar_t* target, DWORD flags) {
    handle_ = WinHttpOpenRequest(connection, method, target, nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!handle_) return false;
    auto* ref = new StateRef(state_);
    context_ = reinterpret_cast<DWORD_PTR>(ref);
    if (WinHttpSetStatusCallback(handle_, &onStatus, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
        // Without its context the handle's callbacks (if any) pass the state by.
        const DWORD code = GetLastError();
        close();
        delete ref;
        context_ = 0;
        SetLastError(code);
        return false;
    }
    return true;
}

WinHttpRequest::Step WinHttpRequest::send(DWORD bodySize) {
    if (Step stop = begin(); stop.kind != Step::done) return stop;
    // The context is given again here: a send names the request's context as the option does.
    return started(WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                      bodySize, context_));
}

WinHttpRequest::Step WinHttpRequest::write(std::string_view piece) {
    if (Step stop = begin(); stop.kind != Step::done) return stop;
    state_->buffer.assign(piece);
    return started(
        WinHttpWriteData(handle_, state_->buffer.data(), static_cast<DWORD>(piece.size()), nullptr));
}

WinHttpRequest::Step WinHttpRequest::receive() {
    if (Step stop = begin(); stop.kind != Step::done) return stop;
    return started(WinHttpReceiveResponse(handle_, nullptr));
}

WinHttpRequest::Step WinHttpRequest::available() {
    if (Step stop = begin(); stop.kind != Step::done) return stop;
    return started(WinHttpQueryDataAvailable(handle_, nullptr));
}

WinHttpRequest::Step WinHttpRequest::read(DWORD size) {
    if (Step stop = begin(); stop.kind != Step::done) return stop;
    state_->buffer.resize(size);
    Step step = started(WinHttpReadData(handle_, state_->buffer.data(), size, nullptr));
    readBytes_ = step.kind == Step::done ? std::min<DWORD>(step.bytes, size) : 0;
    return step;
}

std::string_view WinHttpRequest::data() const {
    return std::string_view(state_->buffer.data(), readBytes_);
}

DWORD WinHttpRequest::certificateFlags() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->certificateFlags;
}

// Asked before each step as well as while one is pending: a reply whose steps all complete at once
// still hears a caller that gives up.
WinHttpRequest::Step WinHttpRequest::begin() {
    if (keepGoing_ && !keepGoing_()) {
        close();
        return Step{Step::stopped};
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->completed = state_->failed = false;
    state_->error = state_->bytes = 0;
    return Step{};
}

// A step WinHTTP refused at once has no completion to wait for.
WinHttpRequest::Step WinHttpRequest::started(BOOL accepted) {
    if (!accepted) {
        const DWORD code = GetLastError();
        close();
        return Step{Step::failed, code};
    }
    return await();
}

WinHttpRequest::Step WinHttpRequest::await() {
    std::unique_lock<std::mutex> hold(state_->mutex);
    for (;;) {
        if (state_->completed) {
            const Step step{state_->failed ? Step::failed : Step::done, state_->error, state_->bytes};
            hold.unlock();
            if (step.kind == Step::failed) close();
            return step;
        }
        const auto now = Clock::now();
        if (now >= deadline_) {
            hold.unlock();
            close();
            return Step{Step::failed, ERROR_WINHTTP_TIMEOUT};
        }
        state_->changed.wait_until(hold, std::min(now + keepGoingInterval, deadline_));
        if (state_->completed || !keepGoing_) continue;
        hold.unlock();
        const bool wanted = keepGoing_();
        if (!wanted) {
            close();
            return Step{Step::stopped};
        }
        hold.lock();
    }
}

// Ends whatever the request is waiting for. The state stays with the handle until HANDLE_CLOSING.
void WinHttpRequest::close() {
    if (!handle_) return;
    WinHttpCloseHandle(handle_);
    handle_ = nullptr;
}

} // namespace vt::http
