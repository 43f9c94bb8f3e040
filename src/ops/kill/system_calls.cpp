#include "ops/kill/system_calls.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "ops/probe.h"
#include "sys/deadline.h"
#include "sys/intervals.h"
#include "sys/pidfd.h"

namespace zelvan {
namespace {

// Errors: those of pidfd_send_signal(2), ENOSYS where the system offers none.
Expected<void> send_through_pidfd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) return OsError::last();
  return {};
#else
  (void)pidfd;
  (void)signal;
  return OsError(ENOSYS);
#endif
}

// Errors: those of kill(2).
Expected<void> send_by_id(pid_t pid, int signal) {
  if (::kill(pid, signal) != 0) return OsError::last();
  return {};
}

}  // namespace

bool SystemKillCalls::probe_id(uint32_t pid) {
  if (!probe_alive(pid)) return false;
  // Pinned now, a process that has already exited counts as gone from the start: nothing is
  // sent to it.
  pin(pid);
  if (route_ == Route::Gone) return false;
  return !(route_ == Route::Pidfd && pidfd_has_exited(pidfd_.get()));
}

void SystemKillCalls::pin(uint32_t pid) {
  if (route_ != Route::Unpinned && pid_ == pid) return;
  pid_ = pid;
  pidfd_.reset();
  Expected<UniqueFd> pidfd = open_pidfd(as_os_pid(pid));
  if (pidfd) {
    pidfd_ = std::move(pidfd).value();
    route_ = Route::Pidfd;
  } else if (pidfd.error() == OsError(ESRCH)) {
    // Gone since the first probe: signalling the id now could only reach a newcomer.
    route_ = Route::Gone;
  } else {
    // No pidfd to be had (an old kernel, a thread id, no descriptor left): the id is the
    // best name there is.
    route_ = Route::Id;
  }
}

bool SystemKillCalls::probe() {
  if (route_ == Route::Pidfd && pidfd_has_exited(pidfd_.get())) return false;
  return send(0).ok();
}

Expected<void> SystemKillCalls::send(int signal) {
  switch (route_) {
    case Route::Pidfd:
      return send_through_pidfd(pidfd_.get(), signal);
    case Route::Id:
      return send_by_id(as_os_pid(pid_), signal);
    case Route::Unpinned:  // nothing pinned yet: nothing to reach
    case Route::Gone:
      break;
  }
  return OsError(ESRCH);
}

void SystemKillCalls::pause() {
  const Deadline end = Deadline::after(KILL_POLL_INTERVAL);
  if (route_ != Route::Pidfd) {
    sleep_until(end);
    return;
  }
  // Woken at once by the process's end, so that the next probe reports it without waiting
  // out the interval; otherwise the pause lasts its full length, interruptions or not.
  pollfd entry{pidfd_.get(), POLLIN, 0};
  while (!end.passed()) {
    const int ready = ::poll(&entry, 1, end.poll_timeout_ms());
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) {
      sleep_until(end);
      return;
    }
  }
}

}  // namespace zelvan
