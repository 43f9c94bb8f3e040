#include "ops/exec_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "sys/io.h"
#include "sys/utf8.h"

namespace zelvan {
namespace {

// A pipe hands over at most its capacity (64 KiB by default) per read, so the first piece
// covers most outputs whole; later pieces grow so that big outputs need few of them.
constexpr size_t kFirstPieceSize = 64 * 1024;
constexpr size_t kLaterPieceSize = 256 * 1024;
constexpr size_t kLargestPieceSize = 8 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

}  // namespace

std::span<char> CaptureBuffer::spare() {
  if (rest_.empty()) {
    if (first_.empty()) first_.resize(kFirstPieceSize);
    if (first_used_ < first_.size()) return {first_.data() + first_used_, first_.size() - first_used_};
  }
  if (rest_.empty() || rest_.back().used == rest_.back().capacity) {
    const size_t capacity =
        rest_.empty() ? kLaterPieceSize : std::min(rest_.back().capacity * 2, kLargestPieceSize);
    // new char[] leaves the memory untouched, so unread space costs no resident pages.
    rest_.push_back(Piece{std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
  }
  Piece& last = rest_.back();
  return {last.bytes.get() + last.used, last.capacity - last.used};
}

void CaptureBuffer::commit(size_t count) {
  if (rest_.empty()) {
    first_used_ += count;
  } else {
    rest_.back().used += count;
  }
  total_ += count;
}

std::string CaptureBuffer::take() {
  std::string all = std::move(first_);
  all.resize(first_used_);
  if (!rest_.empty()) {
    all.reserve(total_);
    for (Piece& piece : rest_) {
      all.append(piece.bytes.get(), piece.used);
      piece.bytes.reset();
    }
  }
  first_ = std::string();
  first_used_ = 0;
  rest_.clear();
  total_ = 0;
  return all;
}

namespace {

// Reads one pipe on behalf of a reader thread; see capture_stream.
class StreamCapture {
 public:
  StreamCapture(int pipe, int child_gone, std::chrono::nanoseconds grace)
      : pipe_(pipe), child_gone_(child_gone), grace_(grace) {}

  std::string run() {
    // Non-blocking reads let the reader notice the child's end while the pipe stays open. If
    // the flag cannot be set the reads block, and only end of stream ends the capture.
    const int flags = ::fcntl(pipe_, F_GETFL);
    if (flags >= 0) ::fcntl(pipe_, F_SETFL, flags | O_NONBLOCK);
    while (read_until_empty() && !grace_over()) wait_for_bytes_or_child_end();
    if (stream_open_) read_what_is_buffered();
    return to_valid_utf8(buffer_.take());
  }

 private:
  // Reads until the pipe is empty; false once the stream has ended (or failed) or the grace
  // is over, so that a descendant that keeps writing cannot keep the reader busy.
  bool read_until_empty() {
    while (true) {
      std::span<char> space = buffer_.spare();
      const ssize_t n = read_retrying(pipe_, space.data(), space.size());
      if (n > 0) {
        buffer_.commit(static_cast<size_t>(n));
        if (grace_over()) return false;
        continue;
      }
      if (n < 0 && errno == EAGAIN) return true;
      stream_open_ = false;
      return false;
    }
  }

  bool grace_over() const { return drain_deadline_ && Clock::now() >= *drain_deadline_; }

  void wait_for_bytes_or_child_end() {
    pollfd fds[2] = {{pipe_, POLLIN, 0}, {drain_deadline_ ? -1 : child_gone_, POLLIN, 0}};
    int timeout_ms = -1;
    if (drain_deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*drain_deadline_ - Clock::now());
      timeout_ms = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      // Without a working poll the only safe way on is to stop at the bytes already there.
      drain_deadline_ = Clock::now();
      return;
    }
    if (ready > 0 && fds[1].revents != 0) drain_deadline_ = Clock::now() + grace_;
  }

  // The pipe's current content and nothing more: whatever the child wrote before it ended is
  // in there, and waiting for more could mean waiting for a descendant.
  void read_what_is_buffered() {
    int pending = 0;
    if (::ioctl(pipe_, FIONREAD, &pending) != 0) return;
    size_t left = static_cast<size_t>(std::max(pending, 0));
    while (left > 0) {
      std::span<char> space = buffer_.spare();
      const ssize_t n = read_retrying(pipe_, space.data(), std::min(left, space.size()));
      if (n <= 0) return;
      buffer_.commit(static_cast<size_t>(n));
      left -= static_cast<size_t>(n);
    }
  }

  int pipe_;
  int child_gone_;
  std::chrono::nanoseconds grace_;
  std::optional<Clock::time_point> drain_deadline_;
  bool stream_open_ = true;
  CaptureBuffer buffer_;
};

}  // namespace

std::string capture_stream(int pipe, int child_gone, std::chrono::nanoseconds grace) {
  return StreamCapture(pipe, child_gone, grace).run();
}

}  // namespace zelvan
