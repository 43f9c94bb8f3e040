#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "sys/deadline.h"
#include "sys/expected.h"
#include "sys/unique_fd.h"

namespace zelvan {

// The operating system's process id holding the same 32 bits as an id from the command line
// (4294967295 arrives as -1). Each operation converts its id once, where it takes its request.
pid_t as_os_pid(uint32_t pid);

// The liveness probe by id: signal 0. True exactly when the call succeeds; any failure (no such
// process, no permission) counts as gone. A zombie answers until it is reaped.
bool answers_signal_zero(pid_t pid);

// One process, pinned when the handle is made so that a process given its id later is never
// looked at or signalled in its place. The pin is, by preference: a pidfd; a descriptor of the
// process's /proc/PID directory, through which reads fail once the process has been reaped
// (its start time, read at the pin, is compared at every look as a second check); the bare id,
// where /proc does not show this namespace's processes or no descriptor is free, with signal 0
// as the only look. Where a single descriptor is free, the pidfd takes it. Where a pidfd's
// readiness cannot be waited for, the directory answers.
// The only place where the tool sends signals.
class ProcessHandle {
 public:
  enum class Pin { Pidfd, ProcDirectory, Id, Gone };

  // What a look sees.
  enum class State {
    Running,  // some thread of the process has not ended
    Ended,    // every thread has ended; the process waits to be reaped
    Gone,     // reaped: no longer this process, whatever the id names now
    Unknown,  // nothing tells without a signal: only signal 0 by id is left to go by
  };

  // Pins the process that `pid` names now. Cannot fail: a process that is already gone pins as
  // Gone, and a pin that cannot be had falls back to the next one.
  static ProcessHandle pin(pid_t pid);
  // The tool's own child, not yet reaped: its id cannot pass to another process before the tool
  // reaps it, so the bare id pins it and nothing is opened.
  static ProcessHandle own_child(pid_t pid);

  Pin pinned_by() const { return pin_; }

  // Whether the pinned process runs, has ended or has gone. A wait that fails never reads as
  // running: the directory answers instead, or the state is Unknown.
  State look();
  // The liveness probe of the pinned process: false when a look sees it ended or gone, else
  // whether signal 0 reaches it.
  bool answers_probe();
  // Sends `signal` to the pinned process: through the pidfd, else by id after a look. A process
  // whose threads have all ended takes no signal; through the directory that counts as sent.
  // Errors: ESRCH once the process has gone; those of pidfd_send_signal(2) or kill(2).
  Expected<void> signal(int signal);
  // Waits until `deadline`, or until the process ends where a pidfd tells it sooner.
  void wait_for_end(const Deadline& deadline);

 private:
  explicit ProcessHandle(pid_t pid) : pid_(pid) {}

  void pin_directory();
  State look_through_pidfd();
  State look_through_directory();
  Expected<void> signal_after_look(State state, int signal);
  Expected<void> signal_through_pidfd(int signal);

  pid_t pid_;
  Pin pin_ = Pin::Id;
  // Present exactly while the pin is Pidfd.
  std::optional<UniqueFd> pidfd_;
  std::optional<UniqueFd> directory_;
  // The start time of the process read through the directory when it was pinned.
  uint64_t start_time_ = 0;
  // Set once pidfd_send_signal has been refused (an old kernel, a seccomp filter): signals then
  // go to the id, each after a look that the process has not ended.
  bool pidfd_signal_refused_ = false;
};

}  // namespace zelvan
