#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "sys/os_error.h"

namespace zelvan {

// A value or the error that prevented it: the one shape of every fallible call above the
// child side of fork. The error is an OsError unless a caller needs its own kind of reason.
// A success is spelled ok() and only that: there is no has_value() and no conversion to bool, so
// that code written for an optional error cannot read a success as a failure, and every test of
// a result reads the same.
template <class T, class E = OsError>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }

  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }

  // A success holding `value`.
  friend bool operator==(const Expected& result, const T& value) {
    return result.ok() && result.value() == value;
  }

 private:
  std::variant<T, E> state_;
};

// Success, or the error that prevented it.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}

  // No conversion to bool: an optional error is true on failure, and code written for one must
  // fail to compile here rather than read a success as a failure.
  bool ok() const { return !error_.has_value(); }

  const E& error() const { return error_.value(); }

  // A failure with `error`.
  friend bool operator==(const Expected& result, const E& error) {
    return !result.ok() && result.error() == error;
  }

 private:
  std::optional<E> error_;
};

// What a piece of work produced before it stopped, and, when it stopped before its end, why: the
// shape of every call whose bytes so far are still worth something (those read before a read
// error) or must be told apart from all of them (a capture cut short). Unlike Expected, a stop
// still carries a value; whole() says whether it is everything.
template <class T, class E = OsError>
class [[nodiscard]] Partial {
 public:
  // Work that ran to its end.
  Partial(T value) : value_(std::move(value)) {}
  // Work that stopped early, with what it had produced by then.
  Partial(T value, E stop) : value_(std::move(value)), stop_(std::move(stop)) {}

  bool whole() const { return !stop_.has_value(); }

  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  const T& value() const& { return value_; }
  // Why the work stopped early; only when !whole().
  const E& stop() const { return stop_.value(); }

 private:
  T value_;
  std::optional<E> stop_;
};

// The result of a call that returns its error number instead of setting errno (the pthread and
// posix_spawn families): 0 is success.
inline Expected<void> from_returned_error(int error_number) {
  if (error_number == 0) return {};
  return OsError(error_number);
}

}  // namespace zelvan
