// The UTF-8 check 32 bytes per instruction with AVX2. The build targets the baseline x86-64
// processor, so only the functions here are compiled for AVX2, each by its own attribute: no
// inline function shared with the rest of the program is ever built with it, and none of them
// runs unless processor_has_avx2() said the processor has it.
#include "text/utf8_wide.h"

#if ZELVAN_UTF8_AVX2
#include <immintrin.h>

#include "text/utf8_rules.h"

#define ZELVAN_AVX2 __attribute__((target("avx2")))

namespace zelvan::utf8_wide {
namespace {

ZELVAN_AVX2 inline __m256i table(const utf8_rules::Table& bytes) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
  return _mm256_broadcastsi128_si256(half);
}

// `now` moved up by `lanes` bytes, the gap filled from the top of `before`: AVX2 shifts within
// each half, so the half that straddles the two is put together first.
template <int lanes>
ZELVAN_AVX2 inline __m256i shifted_in(__m256i now, __m256i before) {
  const __m256i straddle = _mm256_permute2x128_si256(before, now, 0x21);
  return _mm256_alignr_epi8(now, straddle, 16 - lanes);
}

struct Tables {
  __m256i first_high;
  __m256i first_low;
  __m256i second_high;
  __m256i low_nibble;
};

// The faults of each byte of `now` with the byte before it, and a fault wherever a third or
// fourth byte of a sequence and the continuation bytes disagree.
ZELVAN_AVX2 inline __m256i faults(__m256i now, __m256i before, const Tables& tables) {
  const __m256i previous = shifted_in<1>(now, before);
  const __m256i previous_high = _mm256_and_si256(_mm256_srli_epi16(previous, 4), tables.low_nibble);
  const __m256i previous_low = _mm256_and_si256(previous, tables.low_nibble);
  const __m256i now_high = _mm256_and_si256(_mm256_srli_epi16(now, 4), tables.low_nibble);
  const __m256i pair =
      _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(tables.first_high, previous_high),
                                        _mm256_shuffle_epi8(tables.first_low, previous_low)),
                       _mm256_shuffle_epi8(tables.second_high, now_high));
  // A lead of three bytes two places back, or of four three places back, wants a continuation
  // after a continuation here: the top bit, as the pair's "two continuations" fault has it.
  const __m256i two_back = _mm256_subs_epu8(shifted_in<2>(now, before), _mm256_set1_epi8(0x60));
  const __m256i three_back = _mm256_subs_epu8(shifted_in<3>(now, before), _mm256_set1_epi8(0x70));
  const __m256i wanted = _mm256_and_si256(_mm256_or_si256(two_back, three_back),
                                          _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(pair, wanted);
}

// Non-zero in the last three bytes of `block` where a sequence starts that it does not finish.
ZELVAN_AVX2 inline __m256i unfinished(__m256i block) {
  const __m256i most =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                       static_cast<char>(0xDF), static_cast<char>(0xBF));
  return _mm256_subs_epu8(block, most);
}

}  // namespace

ZELVAN_AVX2 size_t avx2_checked_prefix(const unsigned char* data, size_t size) {
  const Tables tables{table(utf8_rules::kFirstHigh), table(utf8_rules::kFirstLow),
                      table(utf8_rules::kSecondHigh), _mm256_set1_epi8(0x0F)};
  __m256i before = _mm256_setzero_si256();
  __m256i open = _mm256_setzero_si256();
  size_t at = 0;
  for (; at + kStep <= size; at += kStep) {
    _mm_prefetch(reinterpret_cast<const char*>(data + at + 2048), _MM_HINT_T0);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32));
    __m256i fault = open;
    // Most text is ASCII throughout: then only a sequence left open before it can be at fault.
    if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) != 0) {
      fault = _mm256_or_si256(faults(low, before, tables), faults(high, low, tables));
      open = unfinished(high);
    } else {
      open = _mm256_setzero_si256();
    }
    before = high;
    if (!_mm256_testz_si256(fault, fault)) break;
  }
  return sequence_start_before(data, at);
}

}  // namespace zelvan::utf8_wide
#endif
