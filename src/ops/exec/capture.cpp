#include "ops/exec/capture.h"

#include <fcntl.h>
#include <sys/ioctl.h>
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
#include "sys/wait_set.h"
#include "text/integer.h"
#include "text/utf8.h"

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

namespace {

// The first bytes of a stream wait on the reader's stack: a stream that stays empty costs no
// mapping at all, and one that outgrows this is known to be large before its buffer is mapped,
// so that the buffer can be on huge pages from its first byte.
constexpr size_t kFirstBytes = 64 * 1024;

// Reads one pipe on behalf of a reader thread; see capture_stream.
class StreamReading {
 public:
  StreamReading(int pipe, ReadMode mode, const ChildEndNotice& child_end, Duration grace)
      : pipe_(pipe), mode_(mode), child_end_(child_end), grace_(grace) {}

  StreamCapture run() {
    // A child has rarely written anything when its reader starts: waiting first saves a read
    // that would find the pipe empty.
    do {
      wait_for_bytes_or_child_end();
    } while (read_until_empty() && !grace_over());
    if (stream_open_) read_what_is_buffered();
    if (!hold_error_ && in_first_bytes()) move_first_bytes_to_buffer(false);
    if (hold_error_) return {CapturedText(), NoMemoryForBytes{*hold_error_}};
    if (read_error_) return {CapturedText(), ReadFailed{*read_error_}};
    return CapturedText(buffer_.take(), utf8_.well_formed_prefix());
  }

 private:
  bool in_first_bytes() const { return buffer_.size() == 0 && !buffer_started_; }

  // Hands the first bytes over to the capture buffer, on huge pages when the stream is large.
  void move_first_bytes_to_buffer(bool large) {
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
  std::string_view so_far() const {
    return in_first_bytes() ? std::string_view(scratch_, first_bytes_used_) : buffer_.view();
  }

  // Where the next read goes: the first bytes' room, the capture buffer, or, once it can hold
  // no more, the scratch area, whose bytes are then thrown away.
  std::span<char> space_for_read() {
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
  void keep_bytes_read(size_t count) {
    if (hold_error_) return;
    const size_t before = so_far().size();
    if (before < kEnlargePipeAfter && before + count >= kEnlargePipeAfter) enlarge_pipe(pipe_);
    if (in_first_bytes()) {
      first_bytes_used_ += count;
    } else {
      buffer_.commit(count);
    }
    // Checked as the bytes arrive, one read at a time, so the end of the capture needs no pass
    // of its own over all of it; where the text is well-formed, rendering checks nothing.
    utf8_.advance(so_far());
  }

  // Reads until the pipe is empty; false once the stream has ended (or failed) or the grace
  // is over, so that a descendant that keeps writing cannot keep the reader busy. A pipe whose
  // reads block is read once, and only when the wait saw it ready: a read then returns what
  // is there, or the end, without blocking.
  bool read_until_empty() {
    if (mode_ == ReadMode::OncePerReadiness && !pipe_ready_) return true;
    while (true) {
      const std::span<char> space = space_for_read();
      const Expected<size_t> n = read_retrying(pipe_, space.data(), space.size());
      if (n.ok() && n.value() > 0) {
        keep_bytes_read(n.value());
        if (grace_over()) return false;
        if (mode_ == ReadMode::OncePerReadiness) return true;
        continue;
      }
      if (!n.ok() && n.error() == OsError(EAGAIN)) return true;
      if (!n.ok()) read_error_ = n.error();
      stream_open_ = false;
      return false;
    }
  }

  bool grace_over() const { return drain_deadline_ && drain_deadline_->passed(); }

  // Until the child's end is announced the wait also watches the notice (a notice without a
  // descriptor makes the wait look again now and then); then it watches the grace. A wait that
  // could not watch has slept a little instead: the reads do not block, so the reader still
  // takes every byte and still sees the notice.
  void wait_for_bytes_or_child_end() {
    WaitSet wait;
    const size_t pipe_slot = wait.watch(pipe_);
    if (!drain_deadline_) wait.watch(child_end_.wake_fd());
    (void)wait.wait(drain_deadline_.value_or(Deadline::never()));
    pipe_ready_ = wait.ready(pipe_slot);
    if (!drain_deadline_ && child_end_.announced()) drain_deadline_ = Deadline::after(grace_);
  }

  // The pipe's current content and nothing more: whatever the child wrote before it ended is
  // in there, and waiting for more could mean waiting for a descendant.
  void read_what_is_buffered() {
    int pending = 0;
    if (::ioctl(pipe_, FIONREAD, &pending) != 0) return;
    size_t left = static_cast<size_t>(std::max(pending, 0));
    while (left > 0) {
      const std::span<char> space = space_for_read();
      const Expected<size_t> n = read_retrying(pipe_, space.data(), std::min(left, space.size()));
      if (!n.ok() && n.error() != OsError(EAGAIN)) read_error_ = n.error();
      if (!n.ok() || n.value() == 0) return;
      keep_bytes_read(n.value());
      left -= n.value();
    }
  }

  int pipe_;
  ReadMode mode_;
  // Whether the last wait saw the pipe ready.
  bool pipe_ready_ = false;
  const ChildEndNotice& child_end_;
  Duration grace_;
  std::optional<Deadline> drain_deadline_;
  bool stream_open_ = true;
  CaptureBuffer buffer_;
  // Set once the bytes live in buffer_ rather than in the first bytes' room.
  bool buffer_started_ = false;
  size_t first_bytes_used_ = 0;
  Utf8StreamCheck utf8_;
  std::optional<OsError> hold_error_;
  // A read that failed other than for want of bytes: what came after it is unknown, so the
  // stream cannot be reported as the child's whole output.
  std::optional<OsError> read_error_;
  // The first bytes' room, and later where bytes that cannot be held are read and dropped.
  char scratch_[kFirstBytes];
};

}  // namespace

ChildEndNotice::ChildEndNotice(Wakes wakes) {
  if (wakes == Wakes::ByLooking) return;
  Expected<PipeEnds> made = make_pipe();
  if (made.ok()) pipe_ = std::move(made).value();
}

void ChildEndNotice::announce() {
  announced_.store(true, std::memory_order_release);
  // The end of the pipe: readable, for every reader at once, from now on.
  if (pipe_) pipe_->write.reset();
}

std::optional<int> ChildEndNotice::wake_fd() const {
  if (!pipe_) return std::nullopt;
  return pipe_->read.get();
}

StreamCapture capture_stream(int pipe, ReadMode mode, const ChildEndNotice& child_end,
                             Duration grace) {
  return StreamReading(pipe, mode, child_end, grace).run();
}

}  // namespace zelvan
