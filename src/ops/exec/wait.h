#pragma once

#include <sys/types.h>

#include <chrono>
#include <string_view>

#include "ops/child_watch.h"
#include "ops/exec/threads.h"
#include "sys/os_error.h"
#include "sys/unique_fd.h"

namespace zelvan {

// The longest pause between two passes of the wait loop.
inline constexpr std::chrono::milliseconds EXEC_POLL_INTERVAL{10};

// Writes `payload` into the child's input as deliver_payload does, cut short also once the
// time limit has passed, so that a child that never reads cannot hold the tool past its limit.
void feed_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                  ExecTimer& timer);

// How the wait loop decided.
struct WaitDecision {
  enum class Kind { Completed, TimedOut, WaitFailed };
  Kind kind;
  int wait_status = 0;         // Completed
  OsError error = OsError(0);  // WaitFailed
};

// Passes of: has the child terminated (it is then reaped)? has the time limit passed? Each pause
// lasts at most EXEC_POLL_INTERVAL and ends early when the child ends or the timer fires.
// Termination is checked first, so a child that ends as the limit passes counts as completed.
WaitDecision wait_for_child(const ChildWatch& child, ExecTimer& timer);

// The exit code in a wait status, or -1 when the child did not exit normally.
int exit_code_of(int wait_status);

}  // namespace zelvan
