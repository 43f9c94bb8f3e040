#pragma once

// The fates of utf8_fate_at (text/utf8.h), sixteen bytes at a time, for renderers that repair
// ill-formed text while they write it. Inline, since a call per sixteen bytes would cost as much
// as the work.

#include <cstdint>

#include "text/byte_scan.h"
#include "text/simd16.h"

#if ZELVAN_SIMD16
namespace zelvan::utf8_simd {

using byte_scan::load16;
using simd16::Bytes;

// Per byte, as all-ones lanes: how far the sequence (or maximal subpart) led by that byte
// reaches, and whether it is a whole well-formed multi-byte sequence. Zero for bytes that lead
// nothing.
struct LeadReach {
  Bytes second;  // takes the byte after it
  Bytes third;   // takes two bytes after it
  Bytes fourth;  // takes three bytes after it
  Bytes whole;   // a well-formed sequence of two, three or four bytes
};

// The reach of bytes that lead nothing: what lies before the first block of a text.
inline LeadReach no_reach() {
  return {simd16::zero(), simd16::zero(), simd16::zero(), simd16::zero()};
}

inline Bytes is_continuation(Bytes bytes) {
  // 0x80 to 0xBF are exactly the bytes below -64 as signed values.
  return simd16::below_signed(bytes, simd16::splat(0xC0));
}

// The reach of the leads among the sixteen bytes at `at`; reads up to at + 18.
inline LeadReach lead_reach(const unsigned char* at) {
  using namespace simd16;
  const Bytes lead = load16(at);
  const Bytes two = in_range(lead, splat(0xC2), splat(0xDF));
  const Bytes three = in_range(lead, splat(0xE0), splat(0xEF));
  const Bytes four = in_range(lead, splat(0xF0), splat(0xF4));
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF:
  // 0x80 to 0xBF, but from 0xA0 after 0xE0, from 0x90 after 0xF0, to 0x9F after 0xED and to
  // 0x8F after 0xF4.
  const auto lead_is = [&](unsigned char value) { return equal(lead, splat(value)); };
  const Bytes low = bits_or(splat(0x80), bits_or(bits_and(lead_is(0xE0), splat(0x20)),
                                                 bits_and(lead_is(0xF0), splat(0x10))));
  const Bytes high = bits_and_not(splat(0xBF), bits_or(bits_and(lead_is(0xED), splat(0x20)),
                                                       bits_and(lead_is(0xF4), splat(0x30))));
  LeadReach reach;
  reach.second = bits_and(bits_or(two, bits_or(three, four)), in_range(load16(at + 1), low, high));
  reach.third =
      bits_and(bits_and(reach.second, bits_or(three, four)), is_continuation(load16(at + 2)));
  reach.fourth = bits_and(bits_and(reach.third, four), is_continuation(load16(at + 3)));
  reach.whole =
      bits_or(bits_or(bits_and(two, reach.second), bits_and(three, reach.third)), reach.fourth);
  return reach;
}

// Which bytes are kept and which dropped, as one bit per byte and as all-ones lanes; the others
// become U+FFFD.
struct Fates {
  unsigned keep;
  unsigned drop;
  Bytes keep_lanes;
  Bytes drop_lanes;
};

// The fates of the sixteen bytes at `at`, given the reach of the sixteen bytes before them.
inline Fates fates(const unsigned char* at, const LeadReach& now, const LeadReach& before) {
  using namespace simd16;
  // A continuation byte is taken by the lead one, two or three bytes before it; the whole
  // sequence is kept, the rest of a cut-off one dropped.
  const Bytes by_one = shifted_in<1>(now.second, before.second);
  const Bytes by_two = shifted_in<2>(now.third, before.third);
  const Bytes by_three = shifted_in<3>(now.fourth, before.fourth);
  const Bytes whole_one = shifted_in<1>(now.whole, before.whole);
  const Bytes whole_two = shifted_in<2>(now.whole, before.whole);
  const Bytes taken_whole =
      bits_or(bits_or(bits_and(by_one, whole_one), bits_and(by_two, whole_two)), by_three);
  const Bytes taken_cut = bits_or(bits_and_not(by_one, whole_one), bits_and_not(by_two, whole_two));
  const Bytes ascii = below_signed(splat(0xFF), load16(at));
  const Bytes kept = bits_or(ascii, bits_or(now.whole, taken_whole));
  return {top_bits(kept), top_bits(taken_cut), kept, taken_cut};
}

// Whether all 64 bytes at `block` are 0xF5 or above: bytes that are never part of a sequence,
// whatever stands around them (a flood of 0xFF, say), so each becomes U+FFFD on its own.
inline bool is_never_text_block(const char* block) {
  using namespace simd16;
  const Bytes lowest = min_unsigned(min_unsigned(load16(block), load16(block + 16)),
                                    min_unsigned(load16(block + 32), load16(block + 48)));
  const Bytes at_least_f5 = equal(max_unsigned(lowest, splat(0xF5)), lowest);
  return top_bits(at_least_f5) == 0xFFFF;
}

}  // namespace zelvan::utf8_simd
#endif
