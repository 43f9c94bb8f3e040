#pragma once

// The wide UTF-8 checks: 32 bytes per instruction with AVX2 on x86-64 (chosen at run time,
// since the build targets the baseline processor), 16 with NEON on little-endian aarch64.
// Each gives a well-formed prefix that ends between sequences; the plain check goes on from
// there, so that the exact place of a fault or of a sequence cut off by the end is still found
// by one rule.

#include <cstddef>

#if defined(__x86_64__)
#define ZELVAN_UTF8_AVX2 1
#else
#define ZELVAN_UTF8_AVX2 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZELVAN_UTF8_NEON 1
#else
#define ZELVAN_UTF8_NEON 0
#endif

namespace zelvan::utf8_wide {

// Both check 64 bytes per step; shorter texts are left to the plain check.
inline constexpr size_t kStep = 64;

#if ZELVAN_UTF8_AVX2
// The length of a well-formed prefix of the `size` bytes at `data` that ends between sequences:
// all of them, or a little before the first fault or a sequence cut off by the end. Only for a
// processor with AVX2 (text/processor.h).
size_t avx2_checked_prefix(const unsigned char* data, size_t size);
#endif

#if ZELVAN_UTF8_NEON
// As avx2_checked_prefix.
size_t neon_checked_prefix(const unsigned char* data, size_t size);
#endif

// Where a run of whole sequences that reaches `end` can safely stop: before the last sequence
// that starts in it, which may be cut off by `end`. The bytes before `end` are known to be
// consistent, so at most three continuation bytes and a lead are stepped back over.
inline size_t sequence_start_before(const unsigned char* data, size_t end) {
  size_t at = end;
  while (at > 0 && end - at < 3 && (data[at - 1] & 0xC0) == 0x80) --at;
  if (at > 0 && data[at - 1] >= 0xC0) --at;
  return at;
}

}  // namespace zelvan::utf8_wide
