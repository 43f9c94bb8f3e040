/*
 * Runs sixteen-lane vector operations on known bytes and compares every lane with a result worked
 * out in scalar code. Inputs are filled as plain arrays, loaded into vectors, and most results are
 * stored back into an array so that single lanes can be indexed. The mask and pair tests instead
 * check an integer and an array of words directly. Without ZELVAN_SIMD16 none of these tests is
 * compiled.
 */
#include "text/simd16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace zelvan {
namespace {

// The scans and the UTF-8 classification are tested through their callers against the scalar
// forms; these tests pin the few operations whose two forms differ most (the NEON form of the
// top-bit mask is built from shifts and sums, the SSE2 one is a single instruction), so that a
// fault shows where it is.
#if defined(__x86_64__) || defined(__aarch64__)
static_assert(ZELVAN_SIMD16, "the vector forms must be built on x86-64 and aarch64");
#endif

#if ZELVAN_SIMD16
struct Sixteen {
  unsigned char bytes[16];
};

simd16::Bytes load(const Sixteen& sixteen) { return simd16::load(sixteen.bytes); }

// The array starts uninitialised, so the store is relied on to fill all sixteen bytes.
Sixteen saved(simd16::Bytes bytes) {
  Sixteen out;
  simd16::store(out.bytes, bytes);
  return out;
}

TEST(Simd16, TopBitsOfEveryByteValueInEveryLane) {
  for (const unsigned char filler : {0x00, 0x7F, 0x80, 0xFF}) {
    for (int value = 0; value < 256; ++value) {
      for (int lane = 0; lane < 16; ++lane) {
        Sixteen input;
        std::memset(input.bytes, filler, sizeof input.bytes);
        input.bytes[lane] = static_cast<unsigned char>(value);
        unsigned expected = 0;
        // Lane i gives bit i of the mask: 0x80 in lane 3 among 0x00 gives 8.
        for (int i = 0; i < 16; ++i) expected |= static_cast<unsigned>(input.bytes[i] >> 7) << i;
        ASSERT_EQ(simd16::top_bits(load(input)), expected)
            << "byte " << value << " in lane " << lane << " among " << int{filler};
      }
    }
  }
}

TEST(Simd16, ComparisonsOfEveryPairOfByteValues) {
  Sixteen left;
  Sixteen right;
  for (int a = 0; a < 256; ++a) {
    // Each load holds b to b + 15, so steps of 16 meet all 256 right-hand values once per a.
    for (int b = 0; b < 256; b += 16) {
      for (int i = 0; i < 16; ++i) {
        left.bytes[i] = static_cast<unsigned char>(a);
        right.bytes[i] = static_cast<unsigned char>(b + i);
      }
      const Sixteen below = saved(simd16::below_signed(load(left), load(right)));
      const Sixteen equal = saved(simd16::equal(load(left), load(right)));
      const Sixteen low = saved(simd16::min_unsigned(load(left), load(right)));
      const Sixteen high = saved(simd16::max_unsigned(load(left), load(right)));
      for (int i = 0; i < 16; ++i) {
        const int other = b + i;
        // The order here is signed, so 0x80 (-128) is below 0x7F; the minimum and maximum checks
        // compare the same bytes as 128 and 127.
        const bool signed_below = static_cast<int8_t>(a) < static_cast<int8_t>(other);
        ASSERT_EQ(below.bytes[i], signed_below ? 0xFF : 0x00) << a << " < " << other;
        ASSERT_EQ(equal.bytes[i], a == other ? 0xFF : 0x00) << a << " == " << other;
        ASSERT_EQ(low.bytes[i], a < other ? a : other) << a << ", " << other;
        ASSERT_EQ(high.bytes[i], a > other ? a : other) << a << ", " << other;
      }
    }
  }
}

template <int lanes>
void expect_shifted_in(const Sixteen& now, const Sixteen& before) {
  const Sixteen out = saved(simd16::shifted_in<lanes>(load(now), load(before)));
  for (int i = 0; i < 16; ++i) {
    // With two lanes, bytes 0 and 1 come from before[14] and before[15], and byte 2 is now[0].
    const unsigned char expected = i >= lanes ? now.bytes[i - lanes] : before.bytes[16 - lanes + i];
    EXPECT_EQ(out.bytes[i], expected) << lanes << " lanes, byte " << i;
  }
}

TEST(Simd16, ShiftingInTakesTheTopOfTheBytesBefore) {
  Sixteen now;
  Sixteen before;
  for (int i = 0; i < 16; ++i) {
    // The two ranges do not overlap, so a wrong byte tells which input and lane it came from.
    now.bytes[i] = static_cast<unsigned char>(0x40 + i);
    before.bytes[i] = static_cast<unsigned char>(0xC0 + i);
  }
  expect_shifted_in<1>(now, before);
  expect_shifted_in<2>(now, before);
  expect_shifted_in<3>(now, before);
}

TEST(Simd16, PairsMakeWordsOfLowAndHighBytes) {
  Sixteen low;
  Sixteen high;
  for (int i = 0; i < 16; ++i) {
    // Every low byte has its top bit set, so widening it with its sign would spoil the high half.
    // Word 1 must be 0x0181.
    low.bytes[i] = static_cast<unsigned char>(0x80 + i);
    high.bytes[i] = static_cast<unsigned char>(i % 3);
  }
  uint16_t words[16];
  simd16::store_pairs(words, load(low), load(high));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], low.bytes[i] | high.bytes[i] << 8) << i;
}
#endif

}  // namespace
}  // namespace zelvan
