#include "text/processor.h"

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>

namespace zelvan {
namespace {

bool ask_for_avx2() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  // The system must save the upper halves of the vector registers, or a task switch would
  // lose them.
  uint32_t enabled_low = 0;
  uint32_t enabled_high = 0;
  __asm__("xgetbv" : "=a"(enabled_low), "=d"(enabled_high) : "c"(0));
  if ((enabled_low & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}

}  // namespace

bool processor_has_avx2() {
  static const bool has = ask_for_avx2();
  return has;
}

}  // namespace zelvan
#endif
