#pragma once

#include <cstdint>
#include <string>

namespace zelvan::testing {

// Deterministic text that differs for every seed and stream: printable ASCII with line feeds,
// tabs, quotes and backslashes mixed in, so that its JSON form exercises the escapes.
inline std::string pattern_text(uint64_t seed, size_t size) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n\t\"\\{}:,";
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    text[i] = kAlphabet[state % (sizeof kAlphabet - 1)];
  }
  return text;
}

}  // namespace zelvan::testing
