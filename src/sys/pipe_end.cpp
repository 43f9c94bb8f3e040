#include "sys/pipe_end.h"

#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/io.h"

namespace zelvan {

Expected<size_t> PipeEnd::read(std::span<char> space) {
  if (blocks_ && !ready_) return OsError(EAGAIN);
  // A readiness seen allows one read: it returns what the pipe holds, or its end, at once.
  ready_ = false;
  return read_retrying(fd_.get(), space.data(), space.size());
}

Expected<size_t> PipeEnd::read_held(std::span<char> space) {
  int held = 0;
  if (::ioctl(fd_.get(), FIONREAD, &held) != 0 || held <= 0) return size_t{0};
  const size_t size = std::min(space.size(), static_cast<size_t>(held));
  return read_retrying(fd_.get(), space.data(), size);
}

Expected<size_t> PipeEnd::write(std::string_view bytes) {
  if (blocks_ && !ready_) return OsError(EAGAIN);
  ready_ = false;
  // A pipe that a wait saw writable has room for PIPE_BUF bytes at least, so that much never
  // blocks.
  const size_t size = blocks_ ? std::min<size_t>(bytes.size(), PIPE_BUF) : bytes.size();
  while (true) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return OsError::last();
  }
}

}  // namespace zelvan
