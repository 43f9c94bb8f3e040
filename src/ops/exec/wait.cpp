#include "ops/exec/wait.h"

#include <sys/wait.h>
#include <unistd.h>

#include "sys/intervals.h"
#include "sys/io.h"
#include "sys/wait_set.h"

namespace zelvan {
namespace {

// Sleeps at most one poll interval, less when the child ends, `other` becomes readable or
// `deadline` comes. The pass after it rechecks everything, however the pause ended, so what
// the wait saw (or could not see) needs no look here.
void pause(const ChildWatch& child, std::optional<int> other, const Deadline& deadline) {
  WaitSet wait;
  wait.watch(child.wake_fd());
  if (other) wait.watch(*other);
  (void)wait.wait(deadline, EXEC_POLL_INTERVAL);
}

}  // namespace

Expected<WaitDecision> wait_for_child(const ChildWatch& child, ExecTimer& timer) {
  while (true) {
    int status = 0;
    const Expected<pid_t> reaped = waitpid_retrying(child.pid(), &status, WNOHANG);
    if (!reaped.ok()) return reaped.error();
    if (reaped.value() == child.pid()) return WaitDecision{WaitDecision::Kind::Completed, status};
    if (timer.read_expiry()) return WaitDecision{WaitDecision::Kind::TimedOut};
    pause(child, timer.wake_fd(), timer.deadline());
  }
}

bool reap_before(const ChildWatch& child, const Deadline& deadline) {
  while (true) {
    const Expected<pid_t> reaped = waitpid_retrying(child.pid(), nullptr, WNOHANG);
    if (!reaped.ok() || reaped.value() == child.pid()) return true;
    if (deadline.passed()) return false;
    pause(child, std::nullopt, deadline);
  }
}

int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace zelvan
