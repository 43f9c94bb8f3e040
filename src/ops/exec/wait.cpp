#include "ops/exec/wait.h"

#include <sys/wait.h>
#include <unistd.h>

#include "sys/deadline.h"
#include "sys/io.h"
#include "sys/wait_set.h"

namespace zelvan {
namespace {

// Sleeps at most one poll interval, less when the child ends, the timer's message comes or the
// limit is reached.
void pause(const ChildWatch& child, const ExecTimer& timer) {
  WaitSet wait;
  wait.watch(child.wake_fd());
  wait.watch(timer.wake_fd());
  // The pass after it rechecks everything, however the pause ended; one that could not wait
  // sleeps out the interval instead of turning the loop into a busy one.
  if (!wait.wait(timer.deadline(), EXEC_POLL_INTERVAL).ok())
    sleep_until(Deadline::after(EXEC_POLL_INTERVAL));
}

}  // namespace

void feed_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                  ExecTimer& timer) {
  deliver_payload(std::move(input), payload, child,
                  {timer.wake_fd(), [&timer] { return timer.fired(); }});
}

Expected<WaitDecision> wait_for_child(const ChildWatch& child, ExecTimer& timer) {
  while (true) {
    int status = 0;
    const Expected<pid_t> reaped = waitpid_retrying(child.pid(), &status, WNOHANG);
    if (!reaped) return reaped.error();
    if (reaped.value() == child.pid()) return WaitDecision{WaitDecision::Kind::Completed, status};
    if (timer.fired()) return WaitDecision{WaitDecision::Kind::TimedOut};
    pause(child, timer);
  }
}

int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace zelvan
