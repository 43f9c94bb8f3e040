#include "ops/kill/system_calls.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "ops/probe.h"
#include "sys/deadline.h"
#include "sys/intervals.h"
#include "sys/pidfd.h"
#include "sys/process_stat.h"
#include "sys/wait_set.h"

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

// Whether a refusal of pidfd_send_signal says that the call itself is unavailable (an old
// kernel, or a filter of the service manager or container runtime) rather than the signal:
// kill(2) then gets its own say, and refuses again if the signal is what was refused.
bool refuses_the_call(const OsError& error) {
  return error == OsError(ENOSYS) || error == OsError(EPERM);
}

}  // namespace

bool SystemKillCalls::probe_id(uint32_t pid) {
  if (!probe_alive(pid)) return false;
  // Pinned now, a process that has already exited counts as gone from the start: nothing is
  // sent to it.
  pin(pid);
  switch (route_) {
    case Route::Pidfd:
      return !pidfd_has_exited(pidfd_.get());
    case Route::Gone:
      return false;
    case Route::ProcStat:
    case Route::Id:
    case Route::Unpinned:
      break;
  }
  return true;
}

void SystemKillCalls::pin(uint32_t pid) {
  if (route_ != Route::Unpinned && pid_ == pid) return;
  pid_ = pid;
  pidfd_.reset();
  pidfd_signal_refused_ = false;
  Expected<UniqueFd> pidfd = open_pidfd(as_os_pid(pid));
  if (pidfd.ok()) {
    pidfd_ = std::move(pidfd).value();
    route_ = Route::Pidfd;
  } else if (pidfd.error() == OsError(ESRCH)) {
    // Gone since the first probe: signalling the id now could only reach a newcomer.
    route_ = Route::Gone;
  } else {
    // No pidfd to be had (an old kernel, a seccomp filter, a thread id, no descriptor left).
    pin_without_pidfd();
  }
}

void SystemKillCalls::pin_without_pidfd() {
  route_ = Route::Id;
  if (!proc_shows_own_processes()) return;
  const Expected<std::optional<ProcessStat>> stat = read_process_stat(as_os_pid(pid_));
  if (!stat.ok()) return;
  if (!stat.value()) {
    // No entry although the id may answer signal 0: reaped since, or hidden from this user
    // (hidepid). Only signal 0 can tell.
    if (!probe_alive(pid_)) route_ = Route::Gone;
    return;
  }
  if (stat.value()->has_ended()) {
    route_ = Route::Gone;
    return;
  }
  start_time_ = stat.value()->start_time;
  route_ = Route::ProcStat;
}

SystemKillCalls::Identity SystemKillCalls::identity_by_stat() const {
  const Expected<std::optional<ProcessStat>> stat = read_process_stat(as_os_pid(pid_));
  // Unreadable for now: signal 0 is all there is to go by.
  if (!stat.ok()) return Identity::Unknown;
  if (!stat.value() || stat.value()->start_time != start_time_) return Identity::Gone;
  return stat.value()->has_ended() ? Identity::Ended : Identity::Running;
}

bool SystemKillCalls::probe() {
  switch (route_) {
    case Route::Pidfd:
      return !pidfd_has_exited(pidfd_.get()) && send(0).ok();
    case Route::ProcStat: {
      const Identity identity = identity_by_stat();
      if (identity == Identity::Ended || identity == Identity::Gone) return false;
      return send_by_id(as_os_pid(pid_), 0).ok();
    }
    case Route::Id:
    case Route::Unpinned:
    case Route::Gone:
      break;
  }
  return send(0).ok();
}

Expected<void> SystemKillCalls::send(int signal) {
  switch (route_) {
    case Route::Pidfd:
      return send_through_pidfd_or_id(signal);
    case Route::ProcStat:
      return send_by_stat(signal);
    case Route::Id:
      return send_by_id(as_os_pid(pid_), signal);
    case Route::Unpinned:  // nothing pinned yet: nothing to reach
    case Route::Gone:
      break;
  }
  return OsError(ESRCH);
}

Expected<void> SystemKillCalls::send_through_pidfd_or_id(int signal) {
  if (!pidfd_signal_refused_) {
    const Expected<void> sent = send_through_pidfd(pidfd_.get(), signal);
    if (sent.ok() || !refuses_the_call(sent.error())) return sent;
    pidfd_signal_refused_ = true;
  }
  // While the pinned process has not exited, the id cannot have been handed on.
  if (pidfd_has_exited(pidfd_.get())) return OsError(ESRCH);
  return send_by_id(as_os_pid(pid_), signal);
}

Expected<void> SystemKillCalls::send_by_stat(int signal) {
  switch (identity_by_stat()) {
    case Identity::Running:
    case Identity::Unknown:
      break;
    case Identity::Ended:
      // A zombie takes no signal; the system would answer success all the same.
      return {};
    case Identity::Gone:
      return OsError(ESRCH);
  }
  return send_by_id(as_os_pid(pid_), signal);
}

void SystemKillCalls::pause() {
  const Deadline end = Deadline::after(KILL_POLL_INTERVAL);
  // Through a pidfd the pause ends at once with the process, so that the next probe reports it
  // without waiting out the interval; otherwise it lasts its full length, interruptions or not.
  WaitSet wait;
  if (route_ == Route::Pidfd) wait.watch(pidfd_.get());
  // A wait that could not watch the pidfd returns having slept a little; the rest of the
  // interval still passes before the next probe.
  while (!wait.wait(end).ok() && !end.passed()) {
  }
}

}  // namespace zelvan
