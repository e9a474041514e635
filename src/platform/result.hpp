#pragma once
// What a fallible call returns: the value, or the reason there is none; Result<void> for a call with no
// value to give (success, or the reason it failed). Marked, so the compiler names every caller that drops
// an outcome unread.
#include <optional>
#include <string>
#include <utility>

namespace vt::platform {

// Converts to a failed Result of any type: `return Failure{"why"};`.
struct Failure {
    std::string error;
};

template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(std::move(failure.error)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Why there is no value; empty when there is one.
    const std::string& error() const { return error_; }

  private:
    std::optional<T> value_;
    std::string error_;
};

// A call with no value to give: `return {};` on success, `return Failure{"why"};` otherwise. A failure
// whose reason is empty still fails.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failed_(true), error_(std::move(failure.error)) {}

    explicit operator bool() const { return !failed_; }
    // Why the call failed; empty when it did not.
    const std::string& error() const { return error_; }

  private:
    bool failed_ = false;
    std::string error_;
};

} // namespace vt::platform
