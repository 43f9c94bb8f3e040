#include "cli/convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "text/integer.h"

namespace zelvan {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != word[i]) return false;
  return true;
}

// The reason shown for each problem, in the words of the option errors.
Expected<int64_t, ConversionFailure> parse_i64(std::string_view text) {
  const ParsedInteger<int64_t> parsed = parse_integer<int64_t>(text);
  switch (parsed.problem) {
    case IntegerProblem::None:
      return parsed.value;
    case IntegerProblem::Empty:
      return ConversionFailure{"cannot parse integer from empty string"};
    case IntegerProblem::InvalidDigit:
      return ConversionFailure{"invalid digit found in string"};
    case IntegerProblem::TooLarge:
      return ConversionFailure{"number too large to fit in target type"};
    case IntegerProblem::TooSmall:
      return ConversionFailure{"number too small to fit in target type"};
  }
  return ConversionFailure{"invalid digit found in string"};
}

// Digits with an optional fraction (a digit on at least one side of the point), then an
// optional exponent. `text` carries no sign.
bool is_decimal_literal(std::string_view text) {
  size_t at = 0;
  size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t exponent_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == exponent_start) return false;
  }
  return at == text.size();
}

// Correctly rounded conversion of a literal already checked by is_decimal_literal.
double decimal_value(std::string_view literal) {
  double value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Overflow or total underflow, where from_chars leaves the value alone: strtod gives the
    // rounded infinity or zero. The tool never leaves the "C" locale, so '.' is the point.
    return std::strtod(std::string(literal).c_str(), nullptr);
  }
  (void)end;
  return value;
}

}  // namespace

Expected<uint32_t, ConversionFailure> convert_process_id(std::string_view text) {
  const Expected<int64_t, ConversionFailure> parsed = parse_i64(text);
  if (!parsed.ok()) return parsed.error();
  const int64_t value = parsed.value();
  if (value < 0 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    return ConversionFailure{std::to_string(value) + " is not in 0..=4294967295"};
  return static_cast<uint32_t>(value);
}

Expected<double, ConversionFailure> convert_seconds(std::string_view text) {
  if (text.empty()) return ConversionFailure{"cannot parse float from empty string"};
  const bool negative = text.front() == '-';
  std::string_view unsigned_part = text;
  if (text.front() == '+' || text.front() == '-') unsigned_part.remove_prefix(1);
  double magnitude = 0;
  if (equals_ignoring_case(unsigned_part, "inf") ||
      equals_ignoring_case(unsigned_part, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(unsigned_part, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal_literal(unsigned_part)) {
    magnitude = decimal_value(unsigned_part);
  } else {
    return ConversionFailure{"invalid float literal"};
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace zelvan
