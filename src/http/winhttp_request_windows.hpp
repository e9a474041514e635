#pragma once
// One WinHTTP request in asynchronous mode (its session opened with WINHTTP_FLAG_ASYNC), driven as a
// sequence of steps the caller waits for: each step is started, and while it is pending the caller's
// keepGoing is asked every keepGoingInterval and the request's deadline watched. A false answer or the
// deadline closes the request handle at once, which ends whatever WinHTTP is waiting for; WinHTTP may
// still call back after that, so everything a callback touches (the completion, the buffer a read fills or
// a write sends from) lives in a state that is freed only when WinHTTP says the handle is gone.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace vt::http {

class WinHttpRequest {
  public:
    using Clock = std::chrono::steady_clock;

    // How a step ended: done (`bytes` says how many for the steps that move bytes), stopped because the
    // caller no longer wants it, or failed with `error` (ERROR_WINHTTP_TIMEOUT once the deadline passed).
    struct Step {
        enum Kind { done, stopped, failed } kind = done;
        DWORD error = 0;
        DWORD bytes = 0;
    };

    WinHttpRequest(Clock::time_point deadline, std::function<bool()> keepGoing);
    ~WinHttpRequest();
    WinHttpRequest(const WinHttpRequest&) = delete;
    WinHttpRequest& operator=(const WinHttpRequest&) = delete;

    // Opens the request on an asynchronous session's connection; false (GetLastError tells why) when
    // WinHTTP refuses. The other calls are for an open request only.
    bool open(HINTERNET connection, const wchar_t* method, const wchar_t* target, DWORD flags);
    HINTERNET handle() const { return handle_; }
    // Once a step has stopped or failed the request is closed, and no other step may be started.
    bool closed() const { return handle_ == nullptr; }

    // Sends the head, stating a body of `bodySize` bytes to follow through `write`.
    Step send(DWORD bodySize);
    Step write(std::string_view piece);
    // Waits for the reply's head.
    Step receive();
    // Waits until some of the body is there: `bytes` is how much (0 at its end).
    Step available();
    // Reads up to `size` bytes of what `available` announced; they are in `data()` until the next step.
    Step read(DWORD size);
    std::string_view data() const;

    // Why a certificate was refused (WINHTTP_CALLBACK_STATUS_FLAG_*), as the status callback told it.
    DWORD certificateFlags() const;

    // What the status callback and the waiting caller share (defined with the callback).
    struct State;

  private:
    Step begin();
    Step started(BOOL accepted);
    Step await();
    void close();

    Clock::time_point deadline_;
    std::function<bool()> keepGoing_;
    std::shared_ptr<State> state_;
    HINTERNET handle_ = nullptr;
    DWORD_PTR context_ = 0; // the handle's reference to the state, let go at HANDLE_CLOSING
    DWORD readBytes_ = 0;
};

} // namespace vt::http
