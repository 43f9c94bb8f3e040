/*
 * Opens a pidfd through the raw system call, or reports ENOSYS when the build's headers lack its
 * number.
 */
#include "sys/pidfd.h"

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

}  // namespace zelvan
