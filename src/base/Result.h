#pragma once

#include "base/Error.h"

#include <optional>
#include <utility>
#include <variant>

namespace clatterly {

// A value or the reason there is none. Errors travel as values up to the place that
// absorbs them, which writes the log line or shows the message. (std::expected once the
// project moves past C++20.)
template <class T, class E = Error>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const { return std::get<1>(state_); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, E> state_;
};

// Success, or the reason of a failure: `return {};` succeeds. Success allocates nothing, so
// a real-time path may return one.
template <class E>
class Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *error_; }

  private:
    std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace clatterly
