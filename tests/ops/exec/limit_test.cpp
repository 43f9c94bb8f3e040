#include "ops/exec/limit.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelvan
