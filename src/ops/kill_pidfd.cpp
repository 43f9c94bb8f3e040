#include "ops/kill_pidfd.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "ops/probe.h"
#include "sys/io.h"

namespace zelvan {
namespace {

constexpr long long kPollInterval = 100'000'000;  // nanoseconds

// pidfd_open(2); the descriptor is always close-on-exec. -1 with errno on failure.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int send_through_pidfd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

bool SystemKillCalls::probe_id(uint32_t pid) { return probe_alive(pid); }

void SystemKillCalls::pin(uint32_t pid) {
  pid_ = pid;
  const int fd = open_pidfd(as_os_pid(pid));
  if (fd >= 0) {
    pidfd_.reset(fd);
    route_ = Route::Pidfd;
  } else if (errno == ESRCH) {
    // Gone since the first probe: signalling the id now could only reach a newcomer.
    route_ = Route::Gone;
  } else {
    // No pidfd to be had (an old kernel, a thread id, no descriptor left): the id is the
    // best name there is.
    route_ = Route::Id;
  }
}

bool SystemKillCalls::probe() { return !send(0); }

std::optional<OsError> SystemKillCalls::send(int signal) {
  int result = -1;
  switch (route_) {
    case Route::Pidfd:
      result = send_through_pidfd(pidfd_.get(), signal);
      break;
    case Route::Unpinned:  // nothing pinned yet: nothing to reach
    case Route::Gone:
      return OsError(ESRCH);
    case Route::Id:
      result = ::kill(as_os_pid(pid_), signal);
      break;
  }
  if (result != 0) return OsError::last();
  return std::nullopt;
}

void SystemKillCalls::pause() { sleep_fully(kPollInterval); }

}  // namespace zelvan
