#include "sys/process_handle.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sys/os_error.h"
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

// What /proc tells of a process: whether it answered (it shows this namespace's processes and
// the directory could be looked up, no descriptor lacking), and then the process's directory
// when it lists the process.
struct ProcListing {
  bool answered = false;
  std::optional<UniqueFd> directory;
};

ProcListing list_in_proc(pid_t pid) {
  if (!proc_shows_own_processes()) return {};
  Expected<std::optional<UniqueFd>> directory = open_process_directory(pid);
  if (!directory.ok()) return {};
  return {true, std::move(directory).value()};
}

// Whether a call failed for want of a free descriptor, of the process or of the system.
bool lacks_descriptor(const OsError& error) {
  return error == OsError(EMFILE) || error == OsError(ENFILE);
}

}  // namespace

pid_t as_os_pid(uint32_t pid) {
  pid_t os_pid;
  static_assert(sizeof os_pid == sizeof pid);
  std::memcpy(&os_pid, &pid, sizeof pid);
  return os_pid;
}

bool answers_signal_zero(pid_t pid) { return ::kill(pid, 0) == 0; }

ProcessHandle ProcessHandle::own_child(pid_t pid) { return ProcessHandle(pid); }

ProcessHandle ProcessHandle::pin(pid_t pid) {
  ProcessHandle handle(pid);
  // The directory is opened before the pidfd and read after it: a process still listed then was
  // not reaped in between, so its id could not have passed on, and both name the same process.
  ProcListing listing = list_in_proc(pid);
  Expected<UniqueFd> pidfd = open_pidfd(pid);
  if (!pidfd.ok() && lacks_descriptor(pidfd.error()) && listing.directory) {
    // The directory took the last free descriptor. The pidfd alone is the better pin: every read
    // through the directory needs one more, while a pidfd's looks and signals need none.
    listing.directory.reset();
    pidfd = open_pidfd(pid);
  }
  if (pidfd.ok()) {
    handle.pidfd_ = std::move(pidfd).value();
    handle.pin_ = Pin::Pidfd;
  } else if (pidfd.error() == OsError(ESRCH)) {
    // Gone since it answered: signalling the id now could only reach a newcomer.
    handle.pin_ = Pin::Gone;
    return handle;
  }
  // Otherwise no pidfd is to be had (an old kernel, a seccomp filter, a thread id, no
  // descriptor left) and the id is kept, unless the directory does better.
  if (listing.directory) {
    handle.directory_ = std::move(listing.directory);
    handle.pin_directory();
  } else if (listing.answered && handle.pin_ != Pin::Pidfd && !answers_signal_zero(pid)) {
    // Not listed, and not hidden from this user (hidepid) either: reaped since it answered.
    handle.pin_ = Pin::Gone;
  }
  return handle;
}

void ProcessHandle::pin_directory() {
  const Expected<std::optional<ProcessStat>> stat = read_process_stat_at(directory_->get());
  if (!stat.ok()) {
    // Unreadable: the directory cannot tell anything, so only the other pins count.
    directory_.reset();
    return;
  }
  if (!stat.value()) {
    // Reaped since the directory was opened: a pidfd opened after that may name a newcomer.
    pidfd_.reset();
    directory_.reset();
    pin_ = Pin::Gone;
    return;
  }
  start_time_ = stat.value()->start_time;
  if (pin_ != Pin::Pidfd) pin_ = Pin::ProcDirectory;
}

ProcessHandle::State ProcessHandle::look() {
  switch (pin_) {
    case Pin::Pidfd:
      return look_through_pidfd();
    case Pin::ProcDirectory:
      return look_through_directory();
    case Pin::Id:
      return State::Unknown;
    case Pin::Gone:
      break;
  }
  return State::Gone;
}

ProcessHandle::State ProcessHandle::look_through_pidfd() {
  // A pidfd becomes readable once every thread of its process has ended.
  WaitSet wait;
  wait.watch(pidfd_->get());
  const Expected<Wake> woke = wait.wait(Deadline::immediate());
  if (woke.ok()) return woke.value() == Wake::Ready ? State::Ended : State::Running;
  // Its readiness is unknown, which says nothing about the process.
  return directory_ ? look_through_directory() : State::Unknown;
}

ProcessHandle::State ProcessHandle::look_through_directory() {
  const int directory = directory_->get();
  const Expected<std::optional<ProcessStat>> stat = read_process_stat_at(directory);
  if (!stat.ok()) return State::Unknown;
  // Reads through the directory find nothing once the process has been reaped; the start time
  // is a second check on the same.
  if (!stat.value() || stat.value()->start_time != start_time_) return State::Gone;
  // A zombie leader whose process still has other threads (it ended with pthread_exit) leads
  // a running process.
  return stat.value()->process_ended() ? State::Ended : State::Running;
}

bool ProcessHandle::answers_probe() {
  const State now = look();
  if (now == State::Ended || now == State::Gone) return false;
  if (pin_ == Pin::Pidfd && !pidfd_signal_refused_) return signal_through_pidfd(0).ok();
  return signal_after_look(now, 0).ok();
}

Expected<void> ProcessHandle::signal(int signal) {
  switch (pin_) {
    case Pin::Pidfd:
      return signal_through_pidfd(signal);
    case Pin::ProcDirectory:
      return signal_after_look(look(), signal);
    case Pin::Id:
      return send_by_id(pid_, signal);
    case Pin::Gone:
      break;
  }
  return OsError(ESRCH);
}

Expected<void> ProcessHandle::signal_through_pidfd(int signal) {
  if (!pidfd_signal_refused_) {
    const Expected<void> sent = send_through_pidfd(pidfd_->get(), signal);
    // By itself the call fails on a pidfd the tool holds only with ESRCH, once the process has
    // gone, or EPERM, where the signal is not allowed. Any other answer is a refusal of the call,
    // and so may EPERM be: the signal goes to kill(2), which refuses it again if the signal is
    // what was refused.
    if (sent.ok() || !call_refused(sent.error(), {ESRCH})) return sent;
    pidfd_signal_refused_ = true;
  }
  return signal_after_look(look(), signal);
}

Expected<void> ProcessHandle::signal_after_look(State state, int signal) {
  switch (state) {
    case State::Running:
    case State::Unknown:
      // While the pinned process has not been reaped, its id cannot have been handed on.
      return send_by_id(pid_, signal);
    case State::Ended:
      // Nothing is left to take a signal; the system would answer success all the same.
      return {};
    case State::Gone:
      break;
  }
  return OsError(ESRCH);
}

void ProcessHandle::wait_for_end(const Deadline& deadline) {
  WaitSet wait;
  if (pin_ == Pin::Pidfd) wait.watch(pidfd_->get());
  // A wait that could not watch the pidfd returns having slept a little; the pause still lasts
  // to its deadline, and the next look tells whether the process has ended.
  while (!wait.wait(deadline).ok() && !deadline.passed()) {
  }
}

}  // namespace zelvan
