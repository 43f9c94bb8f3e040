#pragma once

#include <sys/types.h>

#include "ops/child_watch.h"
#include "ops/exec/exec_timer.h"
#include "sys/deadline.h"
#include "sys/expected.h"

namespace zelvan {

// How the wait loop decided, when it could check on the child.
struct WaitDecision {
  enum class Kind { Completed, TimedOut };
  Kind kind;
  int wait_status = 0;  // Completed
};

// Passes of: has the child terminated (it is then reaped)? has the time limit passed? Each pause
// lasts at most EXEC_POLL_INTERVAL and ends early when the child ends, the timer's message
// comes or the limit is reached. Termination is checked first, so a child that ends as the
// limit passes counts as completed.
// Errors: those of the check for termination (waitpid(2)); the wait has then failed.
Expected<WaitDecision> wait_for_child(const ChildWatch& child, ExecTimer& timer);

// Reaps the child once it has ended, waiting for that until `deadline` at most: a child sent
// SIGKILL that cannot die yet (in a frozen cgroup, or in uninterruptible sleep on a hung file
// system) could hold the tool for as long as it is stuck. False when it had not ended by then;
// it is then left to end when it can, and to be reaped by its next parent. A child that can no
// longer be waited for counts as reaped.
bool reap_before(const ChildWatch& child, const Deadline& deadline);

// The exit code in a wait status, or -1 when the child did not exit normally.
int exit_code_of(int wait_status);

}  // namespace zelvan
