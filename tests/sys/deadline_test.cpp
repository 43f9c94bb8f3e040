#include "sys/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace zelvan {
namespace {

using namespace std::chrono_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Deadline, PollTimeoutsRoundUpAndNeverMeansNoTimeout) {
  // Never woken before the deadline: whatever part of a millisecond is left counts whole.
  const Deadline soon = Deadline::after(10min + 500us);
  const int wait_ms = soon.poll_timeout_ms();
  EXPECT_GE(Duration(std::chrono::milliseconds(wait_ms)), soon.remaining());
  EXPECT_EQ(soon.poll_timeout_ms(7), 7);
  EXPECT_FALSE(soon.passed());

  const Deadline now = Deadline::after(Duration::zero());
  EXPECT_TRUE(now.passed());
  EXPECT_EQ(now.remaining(), Duration::zero());
  EXPECT_EQ(now.poll_timeout_ms(), 0);
  // A negative length is over at once.
  EXPECT_TRUE(Deadline::after(-5s).passed());

  const Deadline never = Deadline::never();
  EXPECT_FALSE(never.passed());
  EXPECT_EQ(never.remaining(), Duration::max());
  EXPECT_EQ(never.poll_timeout_ms(), -1);
  EXPECT_EQ(never.poll_timeout_ms(10), 10);
}

TEST(Deadline, LimitsNoRunningToolReachesNeverCome) {
  EXPECT_TRUE(Deadline::after(Duration::max()).is_never());
  EXPECT_TRUE(Deadline::after(std::chrono::hours(24 * 365 * 200)).is_never());
  const Deadline hour = Deadline::after(3600s);
  EXPECT_FALSE(hour.is_never());
  EXPECT_GT(hour.remaining(), 3599s);
  EXPECT_LE(hour.poll_timeout_ms(), 3600000);
  EXPECT_GT(hour.poll_timeout_ms(), 3599000);
}

// The deadline furthest away that is not never lies past the end of a 32-bit time_t; on the
// system clock it must still lie ahead, not wrap around into the past (a sleep until it would
// end at once).
TEST(Deadline, AFarDeadlineStaysAheadOnTheSystemClock) {
  timespec now{};
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &now), 0);
  for (const int years : {1, 60, 69, 99}) {
    const Deadline far = Deadline::after(std::chrono::hours(24 * 365 * years));
    ASSERT_FALSE(far.is_never()) << years;
    const timespec at = far.as_timespec();
    EXPECT_GT(at.tv_sec, now.tv_sec) << years;
    EXPECT_GE(at.tv_nsec, 0) << years;
    EXPECT_LT(at.tv_nsec, 1000000000) << years;
  }
}

TEST(DurationFromSeconds, TakesTheNearestNanosecondAndSaturates) {
  const struct {
    double value;
    Duration duration;
  } cases[] = {
      {300, 300s},
      {0.5, 500ms},
      {0.1, 100ms},
      {2.000000001, 2s + 1ns},
      {1e-10, Duration::zero()},
      {0.9999999999, 1s},
      {0, Duration::zero()},
      {-5, Duration::zero()},
      {kNaN, Duration::zero()},
      {-kInf, Duration::zero()},
      {8999999999.5, 8999999999s + 500ms},
      {9.3e9, Duration::max()},
      {1.8e19, Duration::max()},
      {18446744073709551616.0, Duration::max()},
      {1e300, Duration::max()},
      {kInf, Duration::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_from_seconds(c.value), c.duration) << c.value;
  // Whatever saturates is no practical limit.
  EXPECT_TRUE(Deadline::after(duration_from_seconds(1e300)).is_never());
  EXPECT_FALSE(Deadline::after(duration_from_seconds(3600)).is_never());
}

TEST(Instant, ElapsedTimeIsNeverNegative) {
  const Instant earlier = Instant::now();
  const Instant later = Instant::now();
  EXPECT_GE(later.milliseconds_since(earlier), 0.0);
  EXPECT_EQ(earlier.since(later), Duration::zero());
  EXPECT_EQ(earlier.milliseconds_since(later), 0.0);
}

}  // namespace
}  // namespace zelvan
