#pragma once

// Sixteen bytes at a time: the few vector operations that the byte scans and the UTF-8
// classification are written in, once, with an SSE2 form (x86-64) and a NEON form (aarch64).
// ZELVAN_SIMD16 is 1 where one of them is there; elsewhere the callers keep their plain loops.
// Comparisons give all-ones lanes where they hold and zero lanes where they do not.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZELVAN_SIMD16 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define ZELVAN_SIMD16 1
#else
#define ZELVAN_SIMD16 0
#endif

#if ZELVAN_SIMD16
namespace zelvan::simd16 {

#if defined(__SSE2__)

using Bytes = __m128i;

inline Bytes load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
inline void store(void* at, Bytes bytes) { _mm_storeu_si128(static_cast<__m128i*>(at), bytes); }
inline Bytes splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
inline Bytes zero() { return _mm_setzero_si128(); }

inline Bytes bits_and(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
inline Bytes bits_or(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
// `a` without the bits of `b`.
inline Bytes bits_and_not(Bytes a, Bytes b) { return _mm_andnot_si128(b, a); }

inline Bytes equal(Bytes a, Bytes b) { return _mm_cmpeq_epi8(a, b); }
inline Bytes min_unsigned(Bytes a, Bytes b) { return _mm_min_epu8(a, b); }
inline Bytes max_unsigned(Bytes a, Bytes b) { return _mm_max_epu8(a, b); }
// Where `a` is below `b`, both read as signed bytes.
inline Bytes below_signed(Bytes a, Bytes b) { return _mm_cmplt_epi8(a, b); }

// The top bit of each byte, byte i giving bit i.
inline unsigned top_bits(Bytes bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }

// `now` moved up by `lanes` bytes, the gap filled from the top of `before` (the sixteen bytes in
// front of them).
template <int lanes>
inline Bytes shifted_in(Bytes now, Bytes before) {
  return _mm_or_si128(_mm_slli_si128(now, lanes), _mm_srli_si128(before, 16 - lanes));
}

// Sixteen 16-bit words, word i made of byte i of `low` and byte i of `high`.
inline void store_pairs(uint16_t* words, Bytes low, Bytes high) {
  store(words, _mm_unpacklo_epi8(low, high));
  store(words + 8, _mm_unpackhi_epi8(low, high));
}

inline void prefetch(const char* at) { _mm_prefetch(at, _MM_HINT_T0); }

#else

using Bytes = uint8x16_t;

inline Bytes load(const void* at) { return vld1q_u8(static_cast<const uint8_t*>(at)); }
inline void store(void* at, Bytes bytes) { vst1q_u8(static_cast<uint8_t*>(at), bytes); }
inline Bytes splat(unsigned char byte) { return vdupq_n_u8(byte); }
inline Bytes zero() { return vdupq_n_u8(0); }

inline Bytes bits_and(Bytes a, Bytes b) { return vandq_u8(a, b); }
inline Bytes bits_or(Bytes a, Bytes b) { return vorrq_u8(a, b); }
inline Bytes bits_and_not(Bytes a, Bytes b) { return vbicq_u8(a, b); }

inline Bytes equal(Bytes a, Bytes b) { return vceqq_u8(a, b); }
inline Bytes min_unsigned(Bytes a, Bytes b) { return vminq_u8(a, b); }
inline Bytes max_unsigned(Bytes a, Bytes b) { return vmaxq_u8(a, b); }
inline Bytes below_signed(Bytes a, Bytes b) {
  return vcltq_s8(vreinterpretq_s8_u8(a), vreinterpretq_s8_u8(b));
}

// NEON has no instruction for it: each top bit is moved to its place within its half, and each
// half is summed across.
inline unsigned top_bits(Bytes bytes) {
  const int8x16_t places = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
  const uint8x16_t bits = vshlq_u8(vshrq_n_u8(bytes, 7), places);
  return unsigned{vaddv_u8(vget_low_u8(bits))} | unsigned{vaddv_u8(vget_high_u8(bits))} << 8;
}

template <int lanes>
inline Bytes shifted_in(Bytes now, Bytes before) {
  return vextq_u8(before, now, 16 - lanes);
}

// Little-endian words: the interleaving store puts each byte of `low` before its byte of `high`.
inline void store_pairs(uint16_t* words, Bytes low, Bytes high) {
  vst2q_u8(reinterpret_cast<uint8_t*>(words), (uint8x16x2_t{{low, high}}));
}

inline void prefetch(const char* at) { __builtin_prefetch(at); }

#endif

// Where `low` <= byte <= `high`, as unsigned bytes.
inline Bytes in_range(Bytes bytes, Bytes low, Bytes high) {
  return bits_and(equal(max_unsigned(bytes, low), bytes), equal(min_unsigned(bytes, high), bytes));
}

}  // namespace zelvan::simd16
#endif
