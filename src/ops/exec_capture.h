#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "result/json.h"
#include "sys/mapped_buffer.h"

namespace zelvan {

// Collects the bytes of one output stream as they arrive. Reads land straight in one mapped
// buffer that grows in place (its pages are remapped, never copied), so N captured bytes cost
// about N bytes of memory at every moment and are never joined by a copy at the end.
class CaptureBuffer {
 public:
  // Writable space for the next read; empty only when no memory could be had for it.
  std::span<char> spare();
  // Marks the first `count` bytes of the last spare() as filled.
  void commit(size_t count);
  size_t size() const { return bytes_.size(); }
  std::string_view view() const { return bytes_.view(); }
  // All bytes in arrival order; the buffer is empty afterwards.
  MappedBuffer take() { return std::move(bytes_); }

 private:
  MappedBuffer bytes_;
};

// The text of one captured stream, valid UTF-8: the capture buffer itself when the bytes were
// well-formed as they came, otherwise a converted copy.
class CapturedText final : public TextStorage {
 public:
  CapturedText() = default;
  explicit CapturedText(MappedBuffer bytes) : bytes_(std::move(bytes)) {}
  explicit CapturedText(std::string converted) : converted_(std::move(converted)) {}

  std::string_view text() const override {
    return bytes_.data() != nullptr ? bytes_.view() : std::string_view(converted_);
  }

 private:
  MappedBuffer bytes_;
  std::string converted_;
};

// How long a stream may stay open after the child that wrote it has been reaped, so that a
// background descendant that inherited it cannot hold the result back. A quarter second covers
// what commonly still arrives then (the last write of a pipeline stage or subshell that ends
// with the child, on a loaded machine), while a caller whose command leaves a daemon behind
// loses little per run; a child whose streams close with it never waits for it at all.
inline constexpr std::chrono::milliseconds kDrainGrace{250};

// Reads `pipe` to end of stream and returns what it read as text (invalid UTF-8 replaced).
// Once `child_gone` (a descriptor that becomes readable when the child has been reaped; -1 for
// none) is readable, the stream has `grace` more to end; after that only the bytes already in
// the pipe are read. A read error, or no memory for more bytes, ends the reading and keeps what
// came before it.
CapturedText capture_stream(int pipe, int child_gone, std::chrono::nanoseconds grace);

}  // namespace zelvan
