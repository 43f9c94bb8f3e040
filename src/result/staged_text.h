#pragma once

// The staging of a rendered string: where the renderer gathers its pieces before they go to
// the sink, and the escapes it puts there.

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "result/json_sink.h"
#include "sys/mapped_buffer.h"

namespace zelvan {

// The escaped form of a byte that needs one, padded to eight bytes so that it can be copied
// in one fixed-size move.
struct Escape {
  char text[8];
  unsigned char length;
};

constexpr Escape escape_of(unsigned char byte) {
  switch (byte) {
    case '"':
      return {{'\\', '"'}, 2};
    case '\\':
      return {{'\\', '\\'}, 2};
    case '\b':
      return {{'\\', 'b'}, 2};
    case '\t':
      return {{'\\', 't'}, 2};
    case '\n':
      return {{'\\', 'n'}, 2};
    case '\f':
      return {{'\\', 'f'}, 2};
    case '\r':
      return {{'\\', 'r'}, 2};
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      return {{'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]}, 6};
    }
  }
}

// Escapes of the bytes below 0x60 (every byte that needs one is); the others stay unused.
constexpr auto kEscapes = [] {
  std::array<Escape, 0x60> table{};
  for (unsigned byte = 0; byte < table.size(); ++byte)
    table[byte] = escape_of(static_cast<unsigned char>(byte));
  return table;
}();

// Gathers the rendering of a string, so that the sink gets a few large pieces rather than
// one call per run and per escape: log text has an escape (a line feed at least) every few
// dozen bytes. The staging area fits the text: a short one (a key, a small output) is staged on
// the stack in a few KiB, a longer one in 64 KiB from the heap, and a capture of MiB in a
// mapping of 1 MiB on huge pages, so that the document goes out in pieces of that size. A full
// staging area is larger than the output's own buffer, so the output can pass it on without
// copying it again. Where the memory for a larger area cannot be had, a smaller one serves.
// Unlike BufferedText (sys/buffered_text.h), which the result line's output and the failure
// reports use, the area is chosen by the text's size at run time, and the vector kernels write
// into it directly with fixed-size stores that reach past the text's end (kBlockRoom).
class StagedText {
 public:
  // Room that a 64-byte block always finds below block_limit(): every byte escaped in full,
  // plus the 64 bytes its last copy may store past the end.
  static constexpr size_t kBlockRoom = 64 * 6 + 64;

  StagedText(JsonSink& sink, size_t text_size) : sink_(sink) {
    if (text_size >= kLargeFrom) use_mapped_area();
    if (bytes_ == small_ && text_size >= kMediumFrom) use_heap_area();
  }

  // Where the next byte goes, and the last place from which kBlockRoom bytes may be written.
  // A writer that fills the area directly hands its end back through set_end().
  char* end() { return bytes_ + used_; }
  char* block_limit() { return bytes_ + capacity_ - kBlockRoom; }
  void set_end(char* end) { used_ = static_cast<size_t>(end - bytes_); }

  void put(std::string_view piece) {
    if (capacity_ - used_ < piece.size()) flush();
    if (piece.size() >= capacity_) {
      sink_.append(piece);
      return;
    }
    std::memcpy(bytes_ + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  // `byte` must be one that needs an escape.
  void put_escape(unsigned char byte) { put_short(kEscapes[byte]); }

  void put_short(const Escape& piece) {
    if (capacity_ - used_ < sizeof piece.text) flush();
    std::memcpy(bytes_ + used_, piece.text, sizeof piece.text);
    used_ += piece.length;
  }

  void flush() {
    if (used_ > 0) sink_.append(std::string_view(bytes_, used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kSmall = 2 * 1024;
  static constexpr size_t kMedium = 64 * 1024 + 1024;
  static constexpr size_t kLarge = 1024 * 1024 + 1024;
  static constexpr size_t kMediumFrom = 2 * 1024;
  static constexpr size_t kLargeFrom = 2 * 1024 * 1024;

  void use_mapped_area() {
    mapped_.prefer_huge_pages();
    if (!mapped_.reserve(kLarge).ok()) return;
    bytes_ = mapped_.data();
    capacity_ = kLarge;
  }

  void use_heap_area() {
    heap_.reset(new (std::nothrow) char[kMedium]);
    if (!heap_) return;
    bytes_ = heap_.get();
    capacity_ = kMedium;
  }

  JsonSink& sink_;
  size_t used_ = 0;
  char* bytes_ = small_;
  size_t capacity_ = kSmall;
  std::unique_ptr<char[]> heap_;
  MappedBuffer mapped_;
  char small_[kSmall];
};

}  // namespace zelvan
