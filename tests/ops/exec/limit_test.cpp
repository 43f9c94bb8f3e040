#include "ops/exec/limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace zelvan {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ExecLimitText, WritesTheValueAsGivenInPlainShortestDigits) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {300, "300"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"},
      {1234.5678, "1234.5678"},
      {0, "0"},
      {-0.0, "-0"},
      {-5, "-5"},
      {-0.25, "-0.25"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_text(c.value), c.text) << c.value;
}

// However large, a limit is either a length of time that fits or no limit at all: never one
// that wrapped around to a short one, whatever the width of the system's sizes and times.
TEST(ExecLimitDeadline, HugeLimitsMeanNoLimit) {
  for (const double seconds : {1e300, 1.8e19, 18446744073709551616.0, 1e12, kInf})
    EXPECT_TRUE(limit_deadline(seconds).is_never()) << seconds;
  for (const double seconds : {4294967296.0, 2147483648.0, 1e9}) {
    const Deadline far = limit_deadline(seconds);
    EXPECT_FALSE(far.passed()) << seconds;
    EXPECT_TRUE(far.is_never() || far.remaining() > std::chrono::hours(24)) << seconds;
  }
  EXPECT_FALSE(limit_deadline(3600).is_never());
}

}  // namespace
}  // namespace zelvan
