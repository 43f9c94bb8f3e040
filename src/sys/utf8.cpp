#include "sys/utf8.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zelvan {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range the second byte of a sequence must fall in, which rules out overlong forms,
// surrogates and code points above U+10FFFF; the later bytes are plain continuations.
struct LeadInfo {
  int length;  // 0 when the byte cannot start a sequence
  unsigned char second_low;
  unsigned char second_high;
};

LeadInfo lead_info(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Number of bytes at `at` that form a well-formed sequence (> 0), or the negated length of
// the maximal subpart of the ill-formed sequence starting there (< 0).
long sequence_at(const unsigned char* data, size_t size, size_t at) {
  const LeadInfo info = lead_info(data[at]);
  if (info.length == 0) return -1;
  if (info.length == 1) return 1;
  long taken = 1;
  for (int i = 1; i < info.length; ++i) {
    if (at + i >= size) return -taken;
    const unsigned char byte = data[at + i];
    const bool fits = i == 1 ? (byte >= info.second_low && byte <= info.second_high)
                             : is_continuation(byte);
    if (!fits) return -taken;
    ++taken;
  }
  return taken;
}

#ifdef __SSE2__
constexpr size_t kPrefetchDistance = 2048;
#endif

size_t ascii_run(const unsigned char* data, size_t size, size_t at) {
#ifdef __SSE2__
  // Sixty-four bytes per test while no byte has its top bit set, which is most text: one
  // branch per block instead of four. Text that was just read into fresh memory is not in the
  // cache, and fetching ahead explicitly took a third off the check of a 256 MiB capture.
  while (at + 64 <= size) {
    _mm_prefetch(reinterpret_cast<const char*>(data + at) + kPrefetchDistance, _MM_HINT_T0);
    const auto* block = reinterpret_cast<const __m128i*>(data + at);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                     _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
    at += 64;
  }
  // Sixteen bytes at a time: the byte mask holds the top bit of each byte.
  while (at + 16 <= size) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  while (at + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    if (word & 0x8080808080808080ULL) break;
    at += 8;
  }
  while (at < size && data[at] < 0x80) ++at;
  return at;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t at = 0;
  while (true) {
    at = ascii_run(data, size, at);
    if (at >= size) return size;
    const long length = sequence_at(data, size, at);
    if (length < 0) return at;
    at += static_cast<size_t>(length);
  }
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

namespace {

// Builds the converted text of `bytes`, whose first `at` bytes are known to be well-formed.
std::string replace_ill_formed(std::string_view bytes, size_t at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  std::string out;
  out.reserve(size + size / 8 + 3);
  out.append(bytes, 0, at);
  while (at < size) {
    const long length = sequence_at(data, size, at);
    if (length > 0) {
      const size_t end = length == 1 ? ascii_run(data, size, at) : at + static_cast<size_t>(length);
      out.append(bytes, at, end - at);
      at = end;
    } else {
      out.append(kReplacement);
      at += static_cast<size_t>(-length);
    }
  }
  return out;
}

}  // namespace

std::string to_valid_utf8(std::string bytes) {
  const size_t at = valid_utf8_prefix(bytes);
  if (at == bytes.size()) return bytes;
  return replace_ill_formed(bytes, at);
}

std::string to_valid_utf8_copy(std::string_view bytes) {
  return replace_ill_formed(bytes, valid_utf8_prefix(bytes));
}

Utf8Fate utf8_fate_at(std::string_view bytes, size_t at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char byte = data[at];
  if (byte < 0x80) return Utf8Fate::Keep;
  if (!is_continuation(byte))
    return sequence_at(data, bytes.size(), at) > 0 ? Utf8Fate::Keep : Utf8Fate::Replace;
  // A continuation byte belongs to the nearest lead before it, if that lead's sequence (or the
  // maximal subpart of it) reaches this far; leads are never taken by a sequence before them.
  for (size_t distance = 1; distance <= 3 && distance <= at; ++distance) {
    const size_t lead = at - distance;
    if (is_continuation(data[lead])) continue;
    if (lead_info(data[lead]).length <= static_cast<int>(distance)) return Utf8Fate::Replace;
    const long length = sequence_at(data, bytes.size(), lead);
    if (length > 0) return Utf8Fate::Keep;
    return -length > static_cast<long>(distance) ? Utf8Fate::Drop : Utf8Fate::Replace;
  }
  return Utf8Fate::Replace;
}

void Utf8StreamCheck::advance(std::string_view so_far) {
  if (ill_formed_) return;
  const std::string_view fresh = so_far.substr(checked_);
  const size_t valid = valid_utf8_prefix(fresh);
  checked_ += valid;
  if (valid == fresh.size()) return;
  // What stops the check is either a fault or a sequence that merely runs past the end of
  // what has arrived; only the first is final.
  const auto* data = reinterpret_cast<const unsigned char*>(fresh.data());
  const long length = sequence_at(data, fresh.size(), valid);
  const bool cut_off = lead_info(data[valid]).length > 1 &&
                       valid + static_cast<size_t>(-length) == fresh.size();
  ill_formed_ = !cut_off;
}

}  // namespace zelvan
