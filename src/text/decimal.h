#pragma once

#include <string>

namespace zelvan {

// The shortest decimal digits that read back as |value| (finite, non-zero), with the decimal
// exponent of the first digit: |value| = d1.d2...dn x 10^exponent.
struct ShortestDecimal {
  std::string digits;
  int exponent;

  bool is_whole() const {
    return exponent >= 0 && digits.size() <= static_cast<size_t>(exponent) + 1;
  }
};
ShortestDecimal shortest_decimal(double value);

// `decimal` written out without an exponent, and without a fractional part when whole:
// "0.00015", "2.5", "1200".
std::string plain_notation(const ShortestDecimal& decimal);

// The float text form of a finite `value`: "0.5", "1200.0", "1e-6", "1.5e+16", "-0.0". A float
// stays a float even when whole; the exponent form takes over below 1e-5 and from 1e16.
std::string float_text(double value);

}  // namespace zelvan
