#pragma once
// What a fallible call that gives a value returns: the value, or the reason there is none. A fallible call
// with no value to give returns a [[nodiscard]] std::string instead, empty on success. Both are marked, so
// the compiler names every caller that drops an outcome unread.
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

} // namespace vt::platform
