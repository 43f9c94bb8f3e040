#pragma once

#include <sys/types.h>

#include <chrono>
#include <string_view>

#include "ops/exec_threads.h"
#include "sys/os_error.h"
#include "sys/unique_fd.h"

namespace zelvan {

// The longest pause between two passes of the wait loop.
inline constexpr std::chrono::milliseconds EXEC_POLL_INTERVAL{10};

// Lets the tool sleep until its child terminates: a pidfd where the kernel offers one.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid);

  pid_t pid() const { return pid_; }
  // Readable once the child has terminated; -1 without a pidfd.
  int wake_fd() const { return pidfd_.get(); }
  // Whether the child has terminated (or can no longer be waited for), without reaping it.
  bool has_ended() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
};

// Writes `payload` into the child's input, then closes it (also when the writing fails). Stops
// early, dropping the rest, once the time limit has passed or the child has ended, so that a
// child that never reads cannot hold the tool past its limit.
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
