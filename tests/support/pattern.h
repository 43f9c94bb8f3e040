#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvan::testing {

// Deterministic bytes that differ for every seed, each drawn from `alphabet` (from all 256 byte
// values when it is empty).
inline std::string drawn_bytes(uint64_t seed, size_t size, std::string_view alphabet = {}) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  std::string bytes(size, ' ');
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] =
        alphabet.empty() ? static_cast<char>(state >> 24) : alphabet[state % alphabet.size()];
  }
  return bytes;
}

// Deterministic text that differs for every seed and stream: printable ASCII with line feeds,
// tabs, quotes and backslashes mixed in, so that its JSON form exercises the escapes.
inline std::string pattern_text(uint64_t seed, size_t size) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n\t\"\\{}:,";
  return drawn_bytes(seed, size, kAlphabet);
}

}  // namespace zelvan::testing
