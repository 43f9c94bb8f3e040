#include "text/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "text/byte_scan.h"
#include "text/processor.h"
#include "text/utf8_wide.h"

namespace zelvan {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range the second byte of a sequence must fall in, which rules out overlong forms,
// surrogates and code points above U+10FFFF; the later bytes are plain continuations.
struct SecondByteRange {
  unsigned char low;
  unsigned char high;
};

SecondByteRange second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Number of bytes at `at` that form a well-formed sequence (> 0), or the negated length of
// the maximal subpart of the ill-formed sequence starting there (< 0).
long sequence_at(const unsigned char* data, size_t size, size_t at) {
  const int length = utf8_sequence_length(data[at]);
  if (length == 0) return -1;
  if (length == 1) return 1;
  const SecondByteRange second = second_byte_range(data[at]);
  long taken = 1;
  for (int i = 1; i < length; ++i) {
    if (at + i >= size) return -taken;
    const unsigned char byte = data[at + i];
    const bool fits = i == 1 ? (byte >= second.low && byte <= second.high) : is_continuation(byte);
    if (!fits) return -taken;
    ++taken;
  }
  return taken;
}

size_t ascii_run(const unsigned char* data, size_t size, size_t at) {
  return byte_scan::ascii_run_end(reinterpret_cast<const char*>(data), size, at);
}

// The plain check, from `at`, a place between sequences.
size_t plain_valid_prefix_from(std::string_view bytes, size_t at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  while (true) {
    at = ascii_run(data, size, at);
    if (at >= size) return size;
    const long length = sequence_at(data, size, at);
    if (length < 0) return at;
    at += static_cast<size_t>(length);
  }
}

size_t plain_valid_prefix(std::string_view bytes) { return plain_valid_prefix_from(bytes, 0); }

#if ZELVAN_UTF8_AVX2
size_t avx2_valid_prefix(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return plain_valid_prefix_from(bytes, utf8_wide::avx2_checked_prefix(data, bytes.size()));
}
#endif

#if ZELVAN_UTF8_NEON
size_t neon_valid_prefix(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return plain_valid_prefix_from(bytes, utf8_wide::neon_checked_prefix(data, bytes.size()));
}
#endif

struct KernelList {
  std::array<Utf8Kernel, 2> kernels;
  size_t count;
};

KernelList runnable_kernels() {
  KernelList list{{Utf8Kernel{"plain", plain_valid_prefix}}, 1};
#if ZELVAN_UTF8_AVX2
  if (processor_has_avx2()) list.kernels[list.count++] = {"avx2", avx2_valid_prefix};
#endif
#if ZELVAN_UTF8_NEON
  list.kernels[list.count++] = {"neon", neon_valid_prefix};
#endif
  return list;
}

}  // namespace

std::span<const Utf8Kernel> utf8_kernels() {
  static const KernelList list = runnable_kernels();
  return std::span(list.kernels.data(), list.count);
}

namespace {

// Whether the first `size` bytes at `data`, at most 63, are all ASCII: the top bits of eight
// bytes at a time, so that a short word costs a few instructions.
bool short_text_is_ascii(const char* data, size_t size) {
  uint64_t any = 0;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    any |= word;
  }
  for (; at < size; ++at) any |= static_cast<unsigned char>(data[at]);
  return (any & 0x8080808080808080ULL) == 0;
}

}  // namespace

// Texts shorter than a step of the wide checks (option values, names) are checked plainly,
// which also keeps asking the processor what it has out of every start that captures nothing.
size_t valid_utf8_prefix(std::string_view bytes) {
  if (bytes.size() < utf8_wide::kStep) {
    if (short_text_is_ascii(bytes.data(), bytes.size())) return bytes.size();
    return plain_valid_prefix(bytes);
  }
  static const auto widest = utf8_kernels().back().valid_prefix;
  return widest(bytes);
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
      out.append(kReplacementCharacter);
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
    if (utf8_sequence_length(data[lead]) <= static_cast<int>(distance)) return Utf8Fate::Replace;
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
  const bool cut_off =
      utf8_sequence_length(data[valid]) > 1 && valid + static_cast<size_t>(-length) == fresh.size();
  ill_formed_ = !cut_off;
}

}  // namespace zelvan
