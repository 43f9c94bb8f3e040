#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "result/json.h"
#include "sys/deadline.h"
#include "sys/expected.h"
#include "sys/io.h"
#include "sys/mapped_buffer.h"
#include "sys/os_error.h"

namespace zelvan {

// Collects the bytes of one output stream as they arrive. Reads land straight in one mapped
// buffer that grows in place (its pages are remapped, never copied), so N captured bytes cost
// about N bytes of memory at every moment and are never joined by a copy at the end.
class CaptureBuffer {
 public:
  // Writable space for the next read.
  // Errors: those of MappedBuffer::reserve when no memory could be had for more bytes.
  Expected<std::span<char>> spare();
  // Marks the first `count` bytes of the last spare() as filled.
  void commit(size_t count);
  // Asks for huge pages from the first byte on, for a stream known to be large (see
  // MappedBuffer::prefer_huge_pages).
  void prefer_huge_pages() { bytes_.prefer_huge_pages(); }
  size_t size() const { return bytes_.size(); }
  std::string_view view() const { return bytes_.view(); }
  // All bytes in arrival order; the buffer is empty afterwards.
  MappedBuffer take() { return std::move(bytes_); }

 private:
  MappedBuffer bytes_;
};

// The bytes of one captured stream, as they came: they render as text, ill-formed UTF-8 being
// repaired while the document is written, so that a stream costs its own size whatever it holds.
class CapturedText final : public TextStorage {
 public:
  CapturedText() = default;
  CapturedText(MappedBuffer bytes, size_t well_formed_prefix)
      : bytes_(std::move(bytes)), well_formed_prefix_(well_formed_prefix) {}

  std::string_view bytes() const override { return bytes_.view(); }
  size_t well_formed_prefix() const override { return well_formed_prefix_; }

 private:
  MappedBuffer bytes_;
  size_t well_formed_prefix_ = 0;
};

// Memory for more of the stream's bytes could not be had.
struct NoMemoryForBytes {
  OsError error;
};
// A read of the pipe failed (not for want of bytes): the rest of the stream is unknown.
struct ReadFailed {
  OsError error;
};
// The reader ended abnormally, before its stream did.
struct ReaderEndedEarly {};
using CaptureStop = std::variant<NoMemoryForBytes, ReadFailed, ReaderEndedEarly>;

// What a reader hands back: every byte of its stream, or why it could not hold them all. A
// capture that stopped early holds no text, since a cut capture must never pass for the whole
// output.
using StreamCapture = Partial<CapturedText, CaptureStop>;

// Tells the readers that the child has been dealt with (reaped, or left after its kill), which
// starts their drain grace. Closing a pipe's write end wakes every reader at once; where no pipe
// could be had the notice has no descriptor, and the readers look at it every poll interval
// instead, so the grace starts all the same.
class ChildEndNotice {
 public:
  enum class Wakes { ByDescriptor, ByLooking };
  // ByLooking makes a notice without a descriptor, as when no pipe could be had.
  explicit ChildEndNotice(Wakes wakes = Wakes::ByDescriptor);
  ChildEndNotice(const ChildEndNotice&) = delete;
  ChildEndNotice& operator=(const ChildEndNotice&) = delete;

  // Gives the notice; safe to call more than once.
  void announce();
  // Whether the notice has been given; safe from any thread.
  bool announced() const { return announced_.load(std::memory_order_acquire); }
  // Readable once the notice has been given; absent when the notice has no descriptor.
  std::optional<int> wake_fd() const;

 private:
  std::atomic<bool> announced_{false};
  // Both ends or neither: the one spelling of an absent descriptor, applied to the pair.
  std::optional<PipeEnds> pipe_;
};

// How a capture's pipe may be read: until it is empty (its end is non-blocking), or, where its
// reads block, once per readiness seen, so that no read waits for a writer.
enum class ReadMode { UntilEmpty, OncePerReadiness };

// Reads `pipe` to end of stream and returns what it read. Once `child_end` is announced, the
// stream has `grace` more to end; after that only the bytes already in the pipe are read. A read
// error ends the reading and is handed back, since what came after it is lost. When no memory can
// be had for more bytes, the reading goes on to the same end, discarding what it reads, so the
// child is neither held up nor cut off by the tool; the result then carries the error instead of
// the bytes.
StreamCapture capture_stream(int pipe, ReadMode mode, const ChildEndNotice& child_end,
                             Duration grace);

}  // namespace zelvan
