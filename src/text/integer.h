#pragma once

#include <cstdint>
#include <string_view>

namespace zelvan {

// What can be wrong with a decimal integer, in the order a left-to-right reading meets it.
enum class IntegerProblem { None, Empty, InvalidDigit, TooLarge, TooSmall };

template <typename Integer>
struct ParsedInteger {
  Integer value = 0;
  IntegerProblem problem = IntegerProblem::None;

  bool ok() const { return problem == IntegerProblem::None; }
};

// The decimal integer that makes up the whole of `text`: digits only, after an optional '+' or
// '-' when `Integer` is signed. The first problem met reading left to right is the one
// reported, so "99999999999999999999x" is too large before its 'x' is seen.
// Defined for int64_t and uint64_t.
template <typename Integer>
ParsedInteger<Integer> parse_integer(std::string_view text);

}  // namespace zelvan
