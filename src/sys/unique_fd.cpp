#include "sys/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sys/os_error.h"

namespace zelvan {
namespace {

// Drops what `fd` refers to when close itself is refused. A pipe end the tool kept would hold
// off the end of file its reader waits for (a launch's report, a child's input), so the open
// file goes: through close_range, else by putting a copy of standard input in its place, which
// releases the old one as close would. Standard input is open from start-up on, and the copy
// is close-on-exec, so no child ever sees it. Async-signal-safe.
void release_refused(int fd) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, fd, fd, 0) == 0) return;
#endif
  if (fd != STDIN_FILENO) ::dup3(STDIN_FILENO, fd, O_CLOEXEC);
}

}  // namespace

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  if (old < 0) return;
  // A refused close never reached the kernel, so the descriptor is still open; after every other
  // error the kernel has released it already.
  if (::close(old) != 0 && call_refused(errno)) release_refused(old);
}

}  // namespace zelvan
