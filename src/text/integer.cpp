/*
 * Folds decimal text into an integer digit by digit with overflow-checked arithmetic, returning at
 * the first problem with its kind and a value of 0.
 */
#include "text/integer.h"

#include <type_traits>

namespace zelvan {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <typename Integer>
ParsedInteger<Integer> problem(IntegerProblem kind) {
  return ParsedInteger<Integer>{0, kind};
}

}  // namespace

template <typename Integer>
ParsedInteger<Integer> parse_integer(std::string_view text) {
  if (text.empty()) return problem<Integer>(IntegerProblem::Empty);
  const bool negative = std::is_signed_v<Integer> && text.front() == '-';
  // For an unsigned type the sign stays in the text, so "+5" fails below as an invalid digit.
  if (std::is_signed_v<Integer> && (text.front() == '+' || text.front() == '-'))
    text.remove_prefix(1);
  // A lone "-" ends here, as an invalid digit rather than empty text.
  if (text.empty()) return problem<Integer>(IntegerProblem::InvalidDigit);
  Integer value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return problem<Integer>(IntegerProblem::InvalidDigit);
    const Integer digit = static_cast<Integer>(c - '0');
    // Accumulated on the side of the sign, so that the most negative value fits too.
    if (__builtin_mul_overflow(value, 10, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value)
                  : __builtin_add_overflow(value, digit, &value))) {
      // Either step can overflow, and only away from zero, so the sign tells which limit was
      // passed.
      return problem<Integer>(negative ? IntegerProblem::TooSmall : IntegerProblem::TooLarge);
    }
  }
  return ParsedInteger<Integer>{value, IntegerProblem::None};
}

// The template's body is in this file, so another integer type needs its own instantiation here to
// link.
template ParsedInteger<int64_t> parse_integer<int64_t>(std::string_view);
template ParsedInteger<uint64_t> parse_integer<uint64_t>(std::string_view);

}  // namespace zelvan
