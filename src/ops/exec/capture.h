#pragma once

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
#include "sys/pipe_end.h"
#include "text/utf8.h"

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
using CaptureStop = std::variant<NoMemoryForBytes, ReadFailed>;

// What a stream's capture hands back: every byte of its stream, or why it could not hold them
// all. A capture that stopped early holds no text, since a cut capture must never pass for the
// whole output.
using StreamCapture = Partial<CapturedText, CaptureStop>;

// Collects one output stream of the child from the tool's end of its pipe, as a wait finds it
// ready. A read error ends the reading and is kept, since what came after it is lost. When no
// memory can be had for more bytes, the reading goes on to the same end, discarding what it
// reads, so the child is neither held up nor cut off by the tool; the result then carries the
// error instead of the bytes.
class StreamCollector {
 public:
  explicit StreamCollector(PipeEnd pipe) : pipe_(std::move(pipe)) {}
  StreamCollector(const StreamCollector&) = delete;
  StreamCollector& operator=(const StreamCollector&) = delete;

  // Whether the stream may still bring bytes: its end has not been read, nor the pipe closed.
  bool open() const { return pipe_.valid(); }
  // The pipe to wait on while open().
  int fd() const { return pipe_.get(); }
  // What the last wait saw on the pipe (see PipeEnd::note_ready).
  void note_ready(bool ready) { pipe_.note_ready(ready); }
  // Reads what the pipe holds, until it is empty, the stream ends, or kReadsPerTurn reads have
  // been made: a writer as fast as the reads cannot keep the caller from its other work.
  void read_available();
  // Reads the bytes the pipe holds now and no more, then closes it: whatever the child wrote
  // before it ended is in there, and waiting for more could mean waiting for a descendant.
  void read_held_and_close();
  // The stream's bytes, or why they could not all be held; closes the pipe.
  StreamCapture finish();

  static constexpr int kReadsPerTurn = 8;

 private:
  bool in_first_bytes() const { return buffer_.size() == 0 && !buffer_started_; }
  void move_first_bytes_to_buffer(bool large);
  std::string_view so_far() const;
  std::span<char> space_for_read();
  void keep_bytes_read(size_t count);

  PipeEnd pipe_;
  CaptureBuffer buffer_;
  // Set once the bytes live in buffer_ rather than in the first bytes' room.
  bool buffer_started_ = false;
  size_t first_bytes_used_ = 0;
  Utf8StreamCheck utf8_;
  std::optional<OsError> hold_error_;
  // A read that failed other than for want of bytes: what came after it is unknown, so the
  // stream cannot be reported as the child's whole output.
  std::optional<OsError> read_error_;
  // The first bytes of a stream wait here: a stream that stays empty costs no mapping at all,
  // and one that outgrows this is known to be large before its buffer is mapped, so that the
  // buffer can be on huge pages from its first byte. Later, where bytes that cannot be held are
  // read and dropped.
  static constexpr size_t kFirstBytes = 64 * 1024;
  char scratch_[kFirstBytes];
};

}  // namespace zelvan
