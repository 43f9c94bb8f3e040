#pragma once

#include <sys/types.h>

#include <string_view>

#include "ops/child_watch.h"
#include "ops/exec/threads.h"
#include "sys/expected.h"
#include "sys/intervals.h"
#include "sys/unique_fd.h"

namespace zelvan {

// Writes `payload` into the child's input as deliver_payload does, cut short also once the
// time limit has passed, so that a child that never reads cannot hold the tool past its limit.
void feed_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                  ExecTimer& timer);

// How the wait loop decided, when it could check on the child.
struct WaitDecision {
  enum class Kind { Completed, TimedOut };
  Kind kind;
  int wait_status = 0;  // Completed
};

// Passes of: has the child terminated (it is then reaped)? has the time limit passed? Each pause
// lasts at most EXEC_POLL_INTERVAL and ends early when the child ends or the timer fires.
// Termination is checked first, so a child that ends as the limit passes counts as completed.
// Errors: those of the check for termination (waitpid(2)); the wait has then failed.
Expected<WaitDecision> wait_for_child(const ChildWatch& child, ExecTimer& timer);

// The exit code in a wait status, or -1 when the child did not exit normally.
int exit_code_of(int wait_status);

}  // namespace zelvan
