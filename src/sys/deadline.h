#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace zelvan {

// Lengths of time, with nanosecond resolution. Every conversion into one saturates: a length
// too long to hold is Duration::max(), which a deadline treats as never coming.
using Duration = std::chrono::nanoseconds;

// `seconds` to the nearest nanosecond. A limit that cannot be a length of time must not end a
// wait after what it bounds is already running: a negative or NaN value is zero (the limit is
// over at once); +infinity, and any value too long to hold, is Duration::max() (no limit).
Duration duration_from_seconds(double seconds);

// A point on the monotonic clock. That clock goes on while the tool is stopped (SIGSTOP, a
// frozen cgroup), so limits measured on it are wall-clock limits.
class Instant {
 public:
  static Instant now();

  // The time from `earlier` to this instant; zero when `earlier` is later.
  Duration since(Instant earlier) const;
  // since(earlier) in milliseconds, as a floating-point number.
  double milliseconds_since(Instant earlier) const;

  bool operator==(const Instant&) const = default;
  auto operator<=>(const Instant&) const = default;

 private:
  explicit Instant(int64_t nanoseconds) : nanoseconds_(nanoseconds) {}
  int64_t nanoseconds_ = 0;
};

// The moment a wait must end, fixed once, so that every wake-up measures what is left against
// the clock instead of carrying a relative remainder that a stop would freeze.
class Deadline {
 public:
  // A deadline that never comes.
  static Deadline never() { return Deadline(kNever); }
  // A deadline that has come already: a wait on it only looks at what is ready now.
  static Deadline immediate() { return after(Duration::zero()); }
  // `length` from now; one too far away to be reached by a running tool never comes.
  static Deadline after(Duration length);

  bool is_never() const { return at_ == kNever; }
  bool passed() const;
  // The time left; zero once passed, Duration::max() for never.
  Duration remaining() const;
  // The time left for poll(2): whole milliseconds rounded up, so that a wake-up never comes
  // before the deadline; -1 for never. `cap_ms` (when not negative) bounds the result.
  int poll_timeout_ms(int cap_ms = -1) const;
  // The earlier of the two.
  static Deadline earlier(const Deadline& first, const Deadline& second) {
    return first.at_ <= second.at_ ? first : second;
  }
  // The deadline as an absolute CLOCK_MONOTONIC time, for clock_nanosleep; only meaningful when
  // it is not never.
  timespec as_timespec() const;

 private:
  friend void sleep_until(const Deadline& deadline);
  static constexpr int64_t kNever = INT64_MAX;
  explicit Deadline(int64_t at) : at_(at) {}
  int64_t at_;
};

// Sleeps until `deadline` has passed, resuming after interruptions; returns at once for a
// deadline that never comes, which nothing could sleep out. Only the wait primitives sleep:
// everything else waits on what wakes it.
void sleep_until(const Deadline& deadline);

}  // namespace zelvan
