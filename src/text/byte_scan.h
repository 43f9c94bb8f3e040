#pragma once

// How far a run of bytes of one kind reaches: the scans the JSON writer and the UTF-8 check
// spend their time in. Each byte class is tested three ways by the same rule: one byte, a word
// of eight (the portable form), and, where SSE2 or NEON is there, sixteen bytes per instruction
// (text/simd16.h). The 64-byte block tests let a caller take one branch per block on text that is
// mostly clean. Inline, since callers scan many short runs and a call per run would cost as much as
// the scan.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/simd16.h"

namespace zelvan::byte_scan {

// The bytes a JSON string literal cannot hold as they are.
constexpr bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

#if ZELVAN_SIMD16
inline simd16::Bytes load16(const void* at) { return simd16::load(at); }

inline void copy64(char* to, const char* from) {
  for (int i = 0; i < 64; i += 16) simd16::store(to + i, load16(from + i));
}

// How far ahead of a scan to ask for memory. A captured text is far larger than the caches, so
// little of it is cached when it is checked or rendered, and the processor's own fetching does
// not run far enough ahead of a scan that moves this fast.
constexpr size_t kPrefetchDistance = 2048;

inline void prefetch_ahead(const char* at) { simd16::prefetch(at + kPrefetchDistance); }
#endif

namespace detail {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The top bit of each byte of `word` that is zero.
constexpr uint64_t zero_bytes(uint64_t word) { return (word - kOnes) & ~word & kHighs; }

struct EscapeClass {
  static bool in(unsigned char byte) { return needs_escape(byte); }
  static bool any_in(uint64_t word) {
    const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    return (below_space | zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'))) !=
           0;
  }
#if ZELVAN_SIMD16
  // One bit per byte of `chunk`.
  static unsigned mask(simd16::Bytes chunk) {
    using namespace simd16;
    // A byte is at most 0x1F exactly when its unsigned maximum with 0x1F is 0x1F.
    const Bytes control = equal(max_unsigned(chunk, splat(0x1F)), splat(0x1F));
    const Bytes quote = equal(chunk, splat('"'));
    const Bytes backslash = equal(chunk, splat('\\'));
    return top_bits(bits_or(control, bits_or(quote, backslash)));
  }
#endif
};

struct NonAsciiClass {
  static bool in(unsigned char byte) { return byte >= 0x80; }
  static bool any_in(uint64_t word) { return (word & kHighs) != 0; }
#if ZELVAN_SIMD16
  static unsigned mask(simd16::Bytes chunk) { return simd16::top_bits(chunk); }
#endif
};

// The first place at or after `at` whose byte is of `Class`, or `size`.
template <class Class>
size_t find_first(const char* data, size_t size, size_t at) {
#if ZELVAN_SIMD16
  while (at + 16 <= size) {
    const unsigned mask = Class::mask(load16(data + at));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  while (at + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    if (Class::any_in(word)) break;
    at += 8;
  }
  while (at < size && !Class::in(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

}  // namespace detail

#if ZELVAN_SIMD16
// One bit per byte of the 64 at `block` that needs an escape.
inline uint64_t escape_mask64(const char* block) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i)
    mask |= uint64_t{detail::EscapeClass::mask(load16(block + 16 * i))} << (16 * i);
  return mask;
}

inline bool is_ascii_block(const char* block) {
  using namespace simd16;
  const Bytes any = bits_or(bits_or(load16(block), load16(block + 16)),
                            bits_or(load16(block + 32), load16(block + 48)));
  return top_bits(any) == 0;
}
#endif

// The end of the run of bytes from `at` on that need no escape: the first place at or after
// `at` whose byte needs one, or `size`.
inline size_t unescaped_run_end(const char* data, size_t size, size_t at) {
  return detail::find_first<detail::EscapeClass>(data, size, at);
}

// The end of the run of ASCII bytes from `at` on: the first place at or after `at` whose byte
// has its top bit set, or `size`.
inline size_t ascii_run_end(const char* data, size_t size, size_t at) {
#if ZELVAN_SIMD16
  // Most text is ASCII throughout: a whole block per branch until one holds something else.
  while (at + 64 <= size) {
    prefetch_ahead(data + at);
    if (!is_ascii_block(data + at)) break;
    at += 64;
  }
#endif
  return detail::find_first<detail::NonAsciiClass>(data, size, at);
}

}  // namespace zelvan::byte_scan
