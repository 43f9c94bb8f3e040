#pragma once

// The fates of utf8_fate_at (text/utf8.h), sixteen bytes at a time, for renderers that repair
// ill-formed text while they write it. Inline, since a call per sixteen bytes would cost as much
// as the work.

#ifdef __SSE2__
#include <emmintrin.h>

#include <cstdint>

#include "text/byte_scan.h"

namespace zelvan::utf8_simd {

using byte_scan::load16;

// Per byte, as all-ones lanes: how far the sequence (or maximal subpart) led by that byte
// reaches, and whether it is a whole well-formed multi-byte sequence. Zero for bytes that lead
// nothing.
struct LeadReach {
  __m128i second;  // takes the byte after it
  __m128i third;   // takes two bytes after it
  __m128i fourth;  // takes three bytes after it
  __m128i whole;   // a well-formed sequence of two, three or four bytes
};

inline __m128i in_range(__m128i bytes, __m128i low, __m128i high) {
  return _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, low), bytes),
                       _mm_cmpeq_epi8(_mm_min_epu8(bytes, high), bytes));
}

inline __m128i is_continuation(__m128i bytes) {
  // 0x80 to 0xBF are exactly the bytes below -64 as signed values.
  return _mm_cmplt_epi8(bytes, _mm_set1_epi8(-64));
}

// The reach of the leads among the sixteen bytes at `at`; reads up to at + 18.
inline LeadReach lead_reach(const unsigned char* at) {
  const __m128i lead = load16(at);
  const __m128i two = in_range(lead, _mm_set1_epi8(char(0xC2)), _mm_set1_epi8(char(0xDF)));
  const __m128i three = in_range(lead, _mm_set1_epi8(char(0xE0)), _mm_set1_epi8(char(0xEF)));
  const __m128i four = in_range(lead, _mm_set1_epi8(char(0xF0)), _mm_set1_epi8(char(0xF4)));
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF:
  // 0x80 to 0xBF, but from 0xA0 after 0xE0, from 0x90 after 0xF0, to 0x9F after 0xED and to
  // 0x8F after 0xF4.
  const auto lead_is = [&](unsigned char value) {
    return _mm_cmpeq_epi8(lead, _mm_set1_epi8(char(value)));
  };
  const __m128i low = _mm_or_si128(_mm_set1_epi8(char(0x80)),
                                   _mm_or_si128(_mm_and_si128(lead_is(0xE0), _mm_set1_epi8(0x20)),
                                                _mm_and_si128(lead_is(0xF0), _mm_set1_epi8(0x10))));
  const __m128i high =
      _mm_andnot_si128(_mm_or_si128(_mm_and_si128(lead_is(0xED), _mm_set1_epi8(0x20)),
                                    _mm_and_si128(lead_is(0xF4), _mm_set1_epi8(0x30))),
                       _mm_set1_epi8(char(0xBF)));
  LeadReach reach;
  reach.second = _mm_and_si128(_mm_or_si128(two, _mm_or_si128(three, four)),
                               in_range(load16(at + 1), low, high));
  reach.third = _mm_and_si128(_mm_and_si128(reach.second, _mm_or_si128(three, four)),
                              is_continuation(load16(at + 2)));
  reach.fourth = _mm_and_si128(_mm_and_si128(reach.third, four), is_continuation(load16(at + 3)));
  reach.whole = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(two, reach.second), _mm_and_si128(three, reach.third)),
      reach.fourth);
  return reach;
}

// `now` moved up by `lanes` bytes, the gap filled from the top of `before` (the sixteen bytes
// in front).
template <int lanes>
inline __m128i shifted_in(__m128i now, __m128i before) {
  return _mm_or_si128(_mm_slli_si128(now, lanes), _mm_srli_si128(before, 16 - lanes));
}

// Which bytes are kept and which dropped, as one bit per byte and as all-ones lanes; the others
// become U+FFFD.
struct Fates {
  unsigned keep;
  unsigned drop;
  __m128i keep_lanes;
  __m128i drop_lanes;
};

// The fates of the sixteen bytes at `at`, given the reach of the sixteen bytes before them.
inline Fates fates(const unsigned char* at, const LeadReach& now, const LeadReach& before) {
  // A continuation byte is taken by the lead one, two or three bytes before it; the whole
  // sequence is kept, the rest of a cut-off one dropped.
  const __m128i by_one = shifted_in<1>(now.second, before.second);
  const __m128i by_two = shifted_in<2>(now.third, before.third);
  const __m128i by_three = shifted_in<3>(now.fourth, before.fourth);
  const __m128i whole_one = shifted_in<1>(now.whole, before.whole);
  const __m128i whole_two = shifted_in<2>(now.whole, before.whole);
  const __m128i taken_whole = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(by_one, whole_one), _mm_and_si128(by_two, whole_two)), by_three);
  const __m128i taken_cut =
      _mm_or_si128(_mm_andnot_si128(whole_one, by_one), _mm_andnot_si128(whole_two, by_two));
  const __m128i ascii = _mm_cmpgt_epi8(load16(at), _mm_set1_epi8(-1));
  const __m128i kept = _mm_or_si128(ascii, _mm_or_si128(now.whole, taken_whole));
  return {static_cast<unsigned>(_mm_movemask_epi8(kept)),
          static_cast<unsigned>(_mm_movemask_epi8(taken_cut)), kept, taken_cut};
}

// Whether all 64 bytes at `block` are 0xF5 or above: bytes that are never part of a sequence,
// whatever stands around them (a flood of 0xFF, say), so each becomes U+FFFD on its own.
inline bool is_never_text_block(const char* block) {
  const __m128i lowest = _mm_min_epu8(_mm_min_epu8(load16(block), load16(block + 16)),
                                      _mm_min_epu8(load16(block + 32), load16(block + 48)));
  const __m128i at_least_f5 =
      _mm_cmpeq_epi8(_mm_max_epu8(lowest, _mm_set1_epi8(char(0xF5))), lowest);
  return _mm_movemask_epi8(at_least_f5) == 0xFFFF;
}

}  // namespace zelvan::utf8_simd
#endif
