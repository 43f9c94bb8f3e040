/*
 * Turns a double into the shortest decimal text that reads back as the same value. float_text
 * splits the magnitude into significant digits and a power of ten, then lays them out in plain or
 * scientific notation depending on that power. The digits carry no sign, so float_text puts it in
 * front.
 */
#include "text/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "text/integer.h"

namespace zelvan {
namespace {

std::string scientific_notation(const ShortestDecimal& decimal) {
  std::string text(1, decimal.digits[0]);
  if (decimal.digits.size() > 1) text.append(".").append(decimal.digits, 1);
  // The exponent is never 0 here: float_text sends only those below -5 or above 15.
  text.append(decimal.exponent > 0 ? "e+" : "e-");
  text.append(std::to_string(std::abs(decimal.exponent)));
  return text;
}

}  // namespace

// Needs a finite value, as the split relies on the 'e' in the text.
ShortestDecimal shortest_decimal(double value) {
  // Scientific form of the shortest round-trip representation: "d.ddde+XX".
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific)
          .ptr;
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e_at = text.find('e');
  ShortestDecimal decimal;
  for (char c : text.substr(0, e_at))
    if (c != '.') decimal.digits += c;
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  const std::string_view exponent = text.substr(e_at + 1);
  // to_chars writes the exponent with its sign and at least two digits ("e+05", "e-300").
  decimal.exponent = static_cast<int>(parse_integer<int64_t>(exponent).value);
  return decimal;
}

// Digits 125 give 0.00125 at exponent -3, 12.5 at 1 and 12500 at 4.
std::string plain_notation(const ShortestDecimal& decimal) {
  const std::string& digits = decimal.digits;
  if (decimal.exponent < 0)
    return "0." + std::string(static_cast<size_t>(-decimal.exponent - 1), '0') + digits;
  const size_t whole_digits = static_cast<size_t>(decimal.exponent) + 1;
  if (digits.size() > whole_digits)
    return digits.substr(0, whole_digits) + "." + digits.substr(whole_digits);
  return digits + std::string(whole_digits - digits.size(), '0');
}

std::string float_text(double value) {
  // Negative zero does not compare below 0, so the sign test further down would miss it.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  const ShortestDecimal decimal = shortest_decimal(value);
  std::string text = value < 0 ? "-" : "";
  // So 1e-5 is written 0.00001, but 1e-6 stays 1e-6.
  const bool plain = decimal.exponent >= -5 && decimal.exponent <= 15;
  if (!plain) return text.append(scientific_notation(decimal));
  text.append(plain_notation(decimal));
  if (decimal.is_whole()) text.append(".0");
  return text;
}

}  // namespace zelvan
