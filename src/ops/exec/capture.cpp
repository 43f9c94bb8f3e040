#include "ops/exec/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "sys/deadline.h"
#include "sys/io.h"
#include "sys/proc_file.h"
#include "text/integer.h"

namespace zelvan {
namespace {

// A pipe hands over at most its capacity per read, so the first reservation covers most
// outputs whole; doubling after that keeps the remaps of a big output few.
constexpr size_t kFirstReservation = 256 * 1024;
// The pipe capacity asked for, so that a chatty child and its reader switch less often, and
// the amount read after which a stream counts as chatty: a child that writes little costs no
// system calls for it.
constexpr long kWantedPipeSize = 1024 * 1024;
constexpr size_t kEnlargePipeAfter = 64 * 1024;

// The largest pipe an unprivileged process may ask for; 0 when it cannot be read.
long pipe_size_limit() {
  char buffer[32];
  const Expected<std::optional<std::string_view>> text =
      read_proc_file(AT_FDCWD, "/proc/sys/fs/pipe-max-size", buffer, sizeof buffer);
  if (!text.ok() || !text.value()) return 0;
  std::string_view digits = *text.value();
  if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  const ParsedInteger<int64_t> limit = parse_integer<int64_t>(digits);
  return limit.ok() && limit.value <= INT32_MAX ? static_cast<long>(limit.value) : 0;
}

// A larger pipe lets a big output arrive in fewer, larger reads. The limit is read once; a
// refusal (a user over the system's pipe budget, say) leaves the pipe as it was.
void enlarge_pipe(int pipe) {
  static const long kLimit = pipe_size_limit();
  const long size = std::min(kWantedPipeSize, kLimit);
  if (size > 0) (void)::fcntl(pipe, F_SETPIPE_SZ, static_cast<int>(size));
}

// `a + b`, or the largest size where that is past it: a size that cannot be had, never one
// that wrapped around to a small one (on a 32-bit system a capture can get there).
size_t saturating_sum(size_t a, size_t b) {
  return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max() : a + b;
}

}  // namespace

Expected<std::span<char>> CaptureBuffer::spare() {
  if (bytes_.size() == bytes_.capacity()) {
    const size_t capacity = bytes_.capacity();
    // Under an address-space limit the doubled size may be out of reach while a little more
    // still fits; the capture fails only when not even that can be had.
    if (!bytes_.reserve(capacity == 0 ? kFirstReservation : saturating_sum(capacity, capacity))
             .ok()) {
      const Expected<void> grown = bytes_.reserve(saturating_sum(capacity, kFirstReservation));
      if (!grown.ok()) return grown.error();
    }
  }
  return std::span<char>(bytes_.data() + bytes_.size(), bytes_.capacity() - bytes_.size());
}

void CaptureBuffer::commit(size_t count) { bytes_.resize(bytes_.size() + count); }

void StreamCollector::move_first_bytes_to_buffer(bool large) {
  buffer_started_ = true;
  if (first_bytes_used_ == 0) return;
  if (large) buffer_.prefer_huge_pages();
  Expected<std::span<char>> space = buffer_.spare();
  if (!space.ok()) {
    hold_error_ = space.error();
    return;
  }
  std::memcpy(space.value().data(), scratch_, first_bytes_used_);
  buffer_.commit(first_bytes_used_);
}

// The bytes read so far, wherever they are.
std::string_view StreamCollector::so_far() const {
  return in_first_bytes() ? std::string_view(scratch_, first_bytes_used_) : buffer_.view();
}

// Where the next read goes: the first bytes' room, the capture buffer, or, once it can hold
// no more, the scratch area, whose bytes are then thrown away.
std::span<char> StreamCollector::space_for_read() {
  if (!hold_error_ && in_first_bytes()) {
    if (first_bytes_used_ < kFirstBytes)
      return std::span<char>(scratch_ + first_bytes_used_, kFirstBytes - first_bytes_used_);
    move_first_bytes_to_buffer(true);
  }
  if (!hold_error_) {
    Expected<std::span<char>> space = buffer_.spare();
    if (space.ok()) return space.value();
    hold_error_ = space.error();
  }
  // The bytes can no longer be reported, so their memory is given back at once.
  buffer_.take();
  return std::span<char>(scratch_, kFirstBytes);
}

// Keeps the `count` bytes the last read put into space_for_read(); once no more can be held
// they are dropped instead.
void StreamCollector::keep_bytes_read(size_t count) {
  if (hold_error_) return;
  const size_t before = so_far().size();
  if (before < kEnlargePipeAfter && before + count >= kEnlargePipeAfter) enlarge_pipe(pipe_.get());
  if (in_first_bytes()) {
    first_bytes_used_ += count;
  } else {
    buffer_.commit(count);
  }
  // Checked as the bytes arrive, one read at a time, so the end of the capture needs no pass
  // of its own over all of it; where the text is well-formed, rendering checks nothing.
  utf8_.advance(so_far());
}

void StreamCollector::read_available() {
  for (int read = 0; read < kReadsPerTurn && open(); ++read) {
    const std::span<char> space = space_for_read();
    const Expected<size_t> n = pipe_.read(space);
    if (n.ok() && n.value() > 0) {
      keep_bytes_read(n.value());
      continue;
    }
    if (!n.ok() && n.error() == OsError(EAGAIN)) return;
    if (!n.ok()) read_error_ = n.error();
    pipe_.reset();
  }
}

void StreamCollector::read_held_and_close() {
  while (open()) {
    const std::span<char> space = space_for_read();
    const Expected<size_t> n = pipe_.read_held(space);
    if (!n.ok() && n.error() != OsError(EAGAIN)) read_error_ = n.error();
    if (!n.ok() || n.value() == 0) break;
    keep_bytes_read(n.value());
  }
  pipe_.reset();
}

StreamCapture StreamCollector::finish() {
  pipe_.reset();
  if (!hold_error_ && in_first_bytes()) move_first_bytes_to_buffer(false);
  // The first bytes' room is done with; on the stack, its pages would otherwise stay while the
  // capture is held and written out.
  give_back_pages(std::span<char>(scratch_, hold_error_ ? kFirstBytes : first_bytes_used_));
  if (hold_error_) return {CapturedText(), NoMemoryForBytes{*hold_error_}};
  if (read_error_) return {CapturedText(), ReadFailed{*read_error_}};
  return CapturedText(buffer_.take(), utf8_.well_formed_prefix());
}

}  // namespace zelvan
