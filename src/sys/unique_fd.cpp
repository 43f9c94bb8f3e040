#include "sys/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sys/os_error.h"

namespace zelvan {
namespace {

// Drops what `fd` refers to when close itself was refused. A pipe end the tool kept would hold
// off the end of file its reader waits for (a launch's report, a child's input), so the open
// file goes: through close_range, else by putting a copy of standard input in its place, which
// releases the old one as close would. Standard input is open from start-up on, and the copy
// is close-on-exec, so no child ever sees it. Says whether one of them worked.
// Async-signal-safe.
bool release_refused(int fd) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, fd, fd, 0) == 0) return true;
#endif
  return fd != STDIN_FILENO && ::dup3(STDIN_FILENO, fd, O_CLOEXEC) >= 0;
}

// Whether `fd` is still open after a close that failed. The kernel releases the descriptor even
// when close reports an error of its own (EINTR, or EIO from a file system), while a close that a
// filter or a tracer refused, whatever number it answered with, never reached it. fcntl tells;
// where it is refused as well, poll does (a number that is not open is POLLNVAL); where neither
// can tell, the number counts as open. The look follows the failure at once, on the tool's one
// thread, so a released number cannot have been handed on in between. Async-signal-safe.
bool still_open(int fd) {
  if (::fcntl(fd, F_GETFD) >= 0) return true;
  if (errno == EBADF) return false;
  pollfd entry{fd, 0, 0};
  if (::poll(&entry, 1, 0) >= 0) return (entry.revents & POLLNVAL) == 0;
  return true;
}

// Closes `fd`: 0 once it is gone, else close's error number, when the descriptor is still open
// and no other way could drop it. Async-signal-safe.
int close_descriptor(int fd) {
  if (::close(fd) == 0) return 0;
  const int error = errno;
  if (!still_open(fd) || release_refused(fd)) return 0;
  return error;
}

}  // namespace

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  if (old >= 0) close_descriptor(old);
}

Expected<void> UniqueFd::close() {
  const int old = std::exchange(fd_, -1);
  if (old < 0) return {};
  return from_returned_error(close_descriptor(old));
}

}  // namespace zelvan
