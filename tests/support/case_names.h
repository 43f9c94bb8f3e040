#pragma once

// Names of parameterised test cases, made of what the case is about, so that a failing test's
// name tells which case broke. GoogleTest accepts only letters, digits and underscores there.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace zelvan::testing {

// `text` in the letters a test name may hold: signs and points spelled out ("-0.05" gives
// "minus_0_point_05", "1e+16" gives "1e_plus_16"), every other byte an underscore.
inline std::string case_name(std::string_view text) {
  std::string name;
  for (const char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (plain) {
      name += c;
    } else if (c == '-') {
      name += name.empty() ? "minus_" : "_minus_";
    } else if (c == '+') {
      name += "_plus_";
    } else if (c == '.') {
      name += "_point_";
    } else {
      name += '_';
    }
  }
  return name.empty() ? "empty" : name;
}

// A number as the shortest decimal that reads back as it, spelled as by `case_name`.
inline std::string case_name(double value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return case_name(std::string_view(text, static_cast<size_t>(written.ptr - text)));
}

}  // namespace zelvan::testing
