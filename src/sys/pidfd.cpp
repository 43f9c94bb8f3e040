#include "sys/pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zelvan {

Expected<UniqueFd> open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return OsError::last();
  return pidfd;
#else
  (void)pid;
  return OsError(ENOSYS);
#endif
}

bool pidfd_has_exited(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&entry, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

}  // namespace zelvan
