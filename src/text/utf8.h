#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelvan {

// U+FFFD, what each maximal subpart of an ill-formed sequence becomes.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// How many bytes the sequence that `lead` starts takes in well-formed UTF-8: 1 to 4, or 0 for a
// byte that starts none (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
constexpr int utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Length of the valid UTF-8 prefix of `bytes`, by the widest kernel this processor runs.
size_t valid_utf8_prefix(std::string_view bytes);

// One way of finding the valid UTF-8 prefix. Every kernel gives the same length for every
// input; the wider ones are only faster on long text.
struct Utf8Kernel {
  std::string_view name;
  size_t (*valid_prefix)(std::string_view bytes);
};

// The kernels this processor can run: the plain one first, the one valid_utf8_prefix uses last.
// Listed so that the tests and the fuzzer hold each of them to the plain one.
std::span<const Utf8Kernel> utf8_kernels();

bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal subpart of an ill-formed sequence with
// U+FFFD. Valid input is returned as it is, without a copy.
std::string to_valid_utf8(std::string bytes);

// The same conversion into a new string, leaving `bytes` where they are.
std::string to_valid_utf8_copy(std::string_view bytes);

// What the repair of ill-formed UTF-8 makes of one byte: the byte itself (part of ASCII or of a
// well-formed sequence), nothing (a later byte of an ill-formed sequence, whose replacement its
// first byte carries), or U+FFFD (the first byte of a maximal subpart of an ill-formed sequence).
// Rendering each byte of a text by its fate gives exactly the conversion of to_valid_utf8.
enum class Utf8Fate : unsigned char { Keep = 0, Drop = 1, Replace = 2 };

// The fate of `bytes[at]`, decided by at most three bytes before it and three after it.
Utf8Fate utf8_fate_at(std::string_view bytes, size_t at);

// Checks a stream of bytes for well-formed UTF-8 piece by piece, as the pieces arrive, so the
// check runs on bytes that are still in the cache. A sequence cut off by the end of what has
// arrived so far is checked again once more bytes are there.
class Utf8StreamCheck {
 public:
  // `so_far` is every byte of the stream up to now: what was checked before, then new bytes.
  void advance(std::string_view so_far);
  // Whether the bytes so far hold an ill-formed sequence that no later byte can mend.
  bool ill_formed() const { return ill_formed_; }
  // How many of the first bytes are known to be well-formed UTF-8 (whole sequences only).
  size_t well_formed_prefix() const { return checked_; }
  // Whether a stream that ends after `so_far` (as last passed to advance) is well-formed.
  bool well_formed_at_end(std::string_view so_far) const {
    return !ill_formed_ && checked_ == so_far.size();
  }

 private:
  size_t checked_ = 0;
  bool ill_formed_ = false;
};

}  // namespace zelvan
