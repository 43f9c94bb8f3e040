#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zelvan {

// Lengths of time, with nanosecond resolution.
using Duration = std::chrono::nanoseconds;

// A length of time given as a limit: nanosecond resolution like Duration, but long enough for
// any number of seconds a caller can write (up to 2^64 - 1).
struct LimitDuration {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;

  bool operator==(const LimitDuration&) const = default;
};

// `seconds` to the nearest nanosecond. A limit that cannot be a length of time must not end a
// wait after what it bounds is already running: a negative or NaN value acts as zero (the limit
// is over at once); +infinity and 2^64 seconds or more mean no limit (nullopt).
std::optional<LimitDuration> limit_duration(double seconds);

// `interval` as a poll(2) timeout.
constexpr int poll_milliseconds(std::chrono::milliseconds interval) {
  return static_cast<int>(interval.count());
}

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
  friend class Deadline;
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
  // `seconds` and `nanoseconds` from now, with the same saturation.
  static Deadline after(uint64_t seconds, uint32_t nanoseconds);

  bool is_never() const { return at_ == kNever; }
  bool passed() const;
  // The time left; zero once passed, Duration::max() for never.
  Duration remaining() const;
  // The time left for poll(2): whole milliseconds rounded up, so that a wake-up never comes
  // before the deadline; -1 for never. `cap_ms` (when not negative) bounds the result.
  int poll_timeout_ms(int cap_ms = -1) const;
  // The deadline as an absolute CLOCK_MONOTONIC time (for timerfd or clock_nanosleep); only
  // meaningful when it is not never.
  timespec as_timespec() const;

 private:
  static constexpr int64_t kNever = INT64_MAX;
  explicit Deadline(int64_t at) : at_(at) {}
  int64_t at_;
};

// Sleeps until `deadline` has passed, resuming after interruptions; returns at once for a
// deadline that never comes, which nothing could sleep out.
void sleep_until(const Deadline& deadline);

}  // namespace zelvan
