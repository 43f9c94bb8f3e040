#include "ops/exec/wait.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sys/io.h"

namespace zelvan {
namespace {

constexpr int kPollIntervalMs = static_cast<int>(EXEC_POLL_INTERVAL.count());

// Sleeps at most one poll interval, less when one of the descriptors becomes readable.
void pause_until(int first, int second) {
  pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  // An interruption just starts the next pass early; the pass rechecks everything.
  (void)::poll(fds, 2, kPollIntervalMs);
}

}  // namespace

void feed_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                  ExecTimer& timer) {
  deliver_payload(std::move(input), payload, child,
                  {timer.wake_fd(), [&timer] { return timer.fired(); }});
}

WaitDecision wait_for_child(const ChildWatch& child, ExecTimer& timer) {
  while (true) {
    int status = 0;
    const pid_t reaped = waitpid_retrying(child.pid(), &status, WNOHANG);
    if (reaped < 0) return {WaitDecision::Kind::WaitFailed, 0, OsError::last()};
    if (reaped == child.pid()) return {WaitDecision::Kind::Completed, status, OsError(0)};
    if (timer.fired()) return {WaitDecision::Kind::TimedOut, 0, OsError(0)};
    pause_until(child.wake_fd(), timer.wake_fd());
  }
}

int exit_code_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

}  // namespace zelvan
