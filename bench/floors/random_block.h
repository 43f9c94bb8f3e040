#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Pseudo-random bytes, the same for every run: what a child that writes compressed or random
// data sends, for the writer floor and the rendering kernels alike.
inline std::string random_block(size_t size) {
  std::string bytes(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}
