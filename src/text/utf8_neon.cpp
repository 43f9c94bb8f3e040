// The UTF-8 check sixteen bytes per instruction with NEON, which every aarch64 processor has.
#include "text/utf8_wide.h"

#if ZELVAN_UTF8_NEON
#include <arm_neon.h>

#include "text/utf8_rules.h"

namespace zelvan::utf8_wide {
namespace {

struct Tables {
  uint8x16_t first_high;
  uint8x16_t first_low;
  uint8x16_t second_high;
};

// The faults of each byte of `now` with the byte before it, and a fault wherever a third or
// fourth byte of a sequence and the continuation bytes disagree (text/utf8_rules.h).
inline uint8x16_t faults(uint8x16_t now, uint8x16_t before, const Tables& tables) {
  const uint8x16_t previous = vextq_u8(before, now, 15);
  const uint8x16_t pair =
      vandq_u8(vandq_u8(vqtbl1q_u8(tables.first_high, vshrq_n_u8(previous, 4)),
                        vqtbl1q_u8(tables.first_low, vandq_u8(previous, vdupq_n_u8(0x0F)))),
               vqtbl1q_u8(tables.second_high, vshrq_n_u8(now, 4)));
  const uint8x16_t two_back = vqsubq_u8(vextq_u8(before, now, 14), vdupq_n_u8(0x60));
  const uint8x16_t three_back = vqsubq_u8(vextq_u8(before, now, 13), vdupq_n_u8(0x70));
  const uint8x16_t wanted = vandq_u8(vorrq_u8(two_back, three_back), vdupq_n_u8(0x80));
  return veorq_u8(pair, wanted);
}

// Non-zero in the last three bytes of `block` where a sequence starts that it does not finish.
inline uint8x16_t unfinished(uint8x16_t block) {
  const uint8x16_t most = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};
  return vqsubq_u8(block, most);
}

}  // namespace

size_t neon_checked_prefix(const unsigned char* data, size_t size) {
  const Tables tables{vld1q_u8(utf8_rules::kFirstHigh.data()),
                      vld1q_u8(utf8_rules::kFirstLow.data()),
                      vld1q_u8(utf8_rules::kSecondHigh.data())};
  uint8x16_t before = vdupq_n_u8(0);
  uint8x16_t open = vdupq_n_u8(0);
  size_t at = 0;
  for (; at + kStep <= size; at += kStep) {
    __builtin_prefetch(data + at + 2048);
    const uint8x16_t a = vld1q_u8(data + at);
    const uint8x16_t b = vld1q_u8(data + at + 16);
    const uint8x16_t c = vld1q_u8(data + at + 32);
    const uint8x16_t d = vld1q_u8(data + at + 48);
    uint8x16_t fault = open;
    // Most text is ASCII throughout: then only a sequence left open before it can be at fault.
    if (vmaxvq_u8(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, d))) >= 0x80) {
      fault = vorrq_u8(vorrq_u8(faults(a, before, tables), faults(b, a, tables)),
                       vorrq_u8(faults(c, b, tables), faults(d, c, tables)));
      open = unfinished(d);
    } else {
      open = vdupq_n_u8(0);
    }
    before = d;
    if (vmaxvq_u8(fault) != 0) break;
  }
  return sequence_start_before(data, at);
}

}  // namespace zelvan::utf8_wide
#endif
