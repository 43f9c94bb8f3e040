#include "sys/pidfd.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "sys/wait_set.h"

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
  WaitSet wait;
  wait.watch(pidfd);
  const Expected<Wake> woke = wait.wait(Deadline::immediate());
  return woke.ok() && woke.value() == Wake::Ready;
}

}  // namespace zelvan
