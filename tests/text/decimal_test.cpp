#include "text/decimal.h"

#include <gtest/gtest.h>

// Case tables here are laid out by hand, one case to a row, and kept so.
// clang-format off

namespace zelvan {
namespace {

TEST(ShortestDecimal, GivesDigitsAndExponent) {
  const ShortestDecimal d = shortest_decimal(2.5);
  EXPECT_EQ(d.digits, "25");
  EXPECT_EQ(d.exponent, 0);
  const ShortestDecimal big = shortest_decimal(300.0);
  EXPECT_EQ(big.digits, "3");
  EXPECT_EQ(big.exponent, 2);
}

TEST(ShortestDecimal, PlainNotationHasNoExponentAndNoFractionWhenWhole) {
  const struct {
    double value;
    const char* text;
    bool whole;
  } cases[] = {{0.00015, "0.00015", false}, {2.5, "2.5", false},   {1200.0, "1200", true},
               {7.0, "7", true},            {1e15, "1000000000000000", true},
               {123.45, "123.45", false},   {0.1, "0.1", false},   {1e21, "1000000000000000000000", true}};
  for (const auto& c : cases) {
    const ShortestDecimal decimal = shortest_decimal(c.value);
    EXPECT_EQ(plain_notation(decimal), c.text) << c.value;
    EXPECT_EQ(decimal.is_whole(), c.whole) << c.value;
  }
}

}  // namespace
}  // namespace zelvan
// clang-format on
