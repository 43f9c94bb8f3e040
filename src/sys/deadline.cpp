#include "sys/deadline.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace zelvan {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;
// The longest length a Duration holds whole, in seconds, with room for the rounding of the
// fraction; anything longer saturates (it is unreachable for a running tool anyway).
constexpr double kLongestSeconds = 9e9;
// Further away than any tool runs: such a deadline is never, which keeps the arithmetic
// clear of overflow.
constexpr int64_t kUnreachableSeconds = 100LL * 365 * 24 * 3600;

int64_t monotonic_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

}  // namespace

Instant Instant::now() { return Instant(monotonic_nanoseconds()); }

Duration Instant::since(Instant earlier) const {
  return Duration(std::max<int64_t>(nanoseconds_ - earlier.nanoseconds_, 0));
}

double Instant::milliseconds_since(Instant earlier) const {
  const int64_t elapsed = since(earlier).count();
  const int64_t seconds = elapsed / kNanosecondsPerSecond;
  const int64_t nanoseconds = elapsed % kNanosecondsPerSecond;
  return (static_cast<double>(seconds) +
          static_cast<double>(nanoseconds) / static_cast<double>(kNanosecondsPerSecond)) *
         1000.0;
}

Duration duration_from_seconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0.0) return Duration::zero();
  if (seconds >= kLongestSeconds) return Duration::max();
  const double whole = std::floor(seconds);
  // Both the fraction and its scaling are exact enough that rounding gives the nearest nanosecond.
  const int64_t nanoseconds =
      std::llround((seconds - whole) * static_cast<double>(kNanosecondsPerSecond));
  return Duration(static_cast<int64_t>(whole) * kNanosecondsPerSecond + nanoseconds);
}

Deadline Deadline::after(Duration length) {
  const int64_t nanoseconds = std::max<int64_t>(length.count(), 0);
  if (nanoseconds >= kUnreachableSeconds * kNanosecondsPerSecond) return never();
  return Deadline(monotonic_nanoseconds() + nanoseconds);
}

bool Deadline::passed() const { return !is_never() && monotonic_nanoseconds() >= at_; }

Duration Deadline::remaining() const {
  if (is_never()) return Duration::max();
  return Duration(std::max<int64_t>(at_ - monotonic_nanoseconds(), 0));
}

int Deadline::poll_timeout_ms(int cap_ms) const {
  if (is_never()) return cap_ms;
  const int64_t left = remaining().count();
  const int64_t milliseconds = (left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
  const int64_t bound = cap_ms >= 0 ? cap_ms : std::numeric_limits<int>::max();
  return static_cast<int>(std::min(milliseconds, bound));
}

timespec Deadline::as_timespec() const {
  // Where time_t has 32 bits (older 32-bit systems), its seconds end 68 years into the
  // monotonic clock, short of the furthest deadline that is not never: such a deadline is held
  // at that end, which no running tool reaches either, rather than wrapped around into the past.
  constexpr int64_t kLastSecond = std::numeric_limits<time_t>::max();
  const int64_t seconds = std::min(at_ / kNanosecondsPerSecond, kLastSecond);
  return {static_cast<time_t>(seconds), static_cast<long>(at_ % kNanosecondsPerSecond)};
}

void sleep_until(const Deadline& deadline) {
  if (deadline.is_never()) return;
  const timespec at = deadline.as_timespec();
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace zelvan
