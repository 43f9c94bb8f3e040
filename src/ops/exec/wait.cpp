#include "ops/exec/wait.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/deadline.h"
#include "sys/io.h"

namespace zelvan {
namespace {

// Sleeps at most one poll interval, less when one of the descriptors becomes readable.
void pause_until(int first, int second) {
  pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  // An interruption just starts the next pass early; the pass rechecks everything.
  (void)::poll(fds, 2, poll_milliseconds(EXEC_POLL_INTERVAL));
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
    pause_until(child.wake_fd(), timer.wake_fd());
  }
}

int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace zelvan
