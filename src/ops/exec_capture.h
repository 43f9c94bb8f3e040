#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelvan {

// Collects the bytes of one output stream as they arrive. Reads land straight in the buffer's
// own memory, which is never zero-filled ahead of use; the pieces are joined once at the end,
// each released as soon as it has been copied, so N captured bytes cost about N bytes of memory
// at every moment instead of the up-to-double of a buffer that grows by reallocation.
class CaptureBuffer {
 public:
  // Writable space for the next read; never empty.
  std::span<char> spare();
  // Marks the first `count` bytes of the last spare() as filled.
  void commit(size_t count);
  size_t size() const { return total_; }
  // All bytes in arrival order; the buffer is empty afterwards. Output that fit in the first
  // piece is handed over without a copy.
  std::string take();

 private:
  struct Piece {
    std::unique_ptr<char[]> bytes;
    size_t used = 0;
    size_t capacity = 0;
  };

  std::string first_;
  size_t first_used_ = 0;
  std::vector<Piece> rest_;
  size_t total_ = 0;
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
// the pipe are read. A read error ends the reading and keeps what came before it.
std::string capture_stream(int pipe, int child_gone, std::chrono::nanoseconds grace);

}  // namespace zelvan
