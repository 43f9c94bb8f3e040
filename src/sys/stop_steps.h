#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sys/deadline.h"
#include "sys/expected.h"
#include "sys/os_error.h"

namespace zelvan {

class ProcessHandle;

// One step of a way to stop a process: send a signal, or give the process time to end.
struct StopStep {
  enum class Kind { Signal, AwaitEnd };
  // What a signal that cannot be sent does to the run.
  enum class OnFailure {
    Ignore,           // nothing: the next step follows
    Fail,             // the run fails with the call's error
    FailUnlessEnded,  // the run fails, unless a look finds the process ended meanwhile
  };

  static constexpr StopStep signal(int number, OnFailure on_failure) {
    return {Kind::Signal, number, on_failure, 0, Duration::zero()};
  }
  // `looks` pauses of `pause` each, each followed by a look; the pause ends early where the
  // process's end can wake it.
  static constexpr StopStep await_end(uint32_t looks, Duration pause) {
    return {Kind::AwaitEnd, 0, OnFailure::Ignore, looks, pause};
  }

  Kind kind;
  int signal_number;
  OnFailure on_failure;
  uint32_t looks;
  Duration pause;
};

// What the steps act on: a process, or in tests a script of one.
class StopTarget {
 public:
  // Sends `signal`. Errors: the signal call's.
  virtual Expected<void> send(int signal) = 0;
  // Waits `length`, or less where the process's end wakes the wait.
  virtual void pause(Duration length) = 0;
  // Whether the process still answers the liveness probe: false once it has ended.
  virtual bool probe() = 0;

 protected:
  ~StopTarget() = default;
};

// How a run of stop steps ended.
struct StopRun {
  enum class Kind {
    Ended,     // a look found the process ended, at `step`
    Finished,  // every step ran and the process was not seen to end
    Failed,    // the signal of `step` could not be sent: `error`
  };
  Kind kind;
  size_t step = 0;
  std::optional<OsError> error;
};

// Runs `steps` in order over `target`, until one ends the run.
StopRun run_stop_steps(std::span<const StopStep> steps, StopTarget& target);

// Runs `steps` over a process handle.
StopRun run_stop_steps(std::span<const StopStep> steps, ProcessHandle& process);

// How the tool ends a child it gives up on (its time limit passed, or its launch failed): SIGKILL
// to the child alone, then up to KILLED_CHILD_REAP_BOUND for its end, looked at every
// LOOK_AGAIN_INTERVAL (at once through a pidfd). A child that refuses the signal (it became
// another user through a set-user-id program) is not waited for, which could be forever; nor is
// one that cannot die yet (frozen, or stuck in the kernel) waited for past the bound: each is
// left to end when it can, and to be reaped by its next parent. True when the child ended and
// was reaped.
bool end_and_reap_child(ProcessHandle& child);

}  // namespace zelvan
