#include "ops/exec_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sys/io.h"

namespace zelvan {
namespace {

constexpr int kPollIntervalMs = static_cast<int>(EXEC_POLL_INTERVAL.count());

// A pidfd is always close-on-exec. Without kernel support the wait loop sleeps its interval.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

// Sleeps at most one poll interval, less when one of the descriptors becomes readable.
void pause_until(int first, int second) {
  pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  // An interruption just starts the next pass early; the pass rechecks everything.
  (void)::poll(fds, 2, kPollIntervalMs);
}

}  // namespace

ChildWatch::ChildWatch(pid_t pid) : pid_(pid), pidfd_(open_pidfd(pid)) {}

bool ChildWatch::has_ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by the wait loop.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

void feed_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                  ExecTimer& timer) {
  // Non-blocking, so that a full pipe hands control back to the limit checks.
  const int flags = ::fcntl(input.get(), F_GETFL);
  if (flags >= 0) ::fcntl(input.get(), F_SETFL, flags | O_NONBLOCK);
  while (!payload.empty()) {
    const ssize_t n = ::write(input.get(), payload.data(), payload.size());
    if (n > 0) {
      payload.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Any other failure (the child closed its input, a write of zero bytes) ends the delivery
    // without a report: the child simply sees the end of its input.
    if (n == 0 || errno != EAGAIN) break;
    pollfd fds[3] = {{input.get(), POLLOUT, 0},
                     {timer.wake_fd(), POLLIN, 0},
                     {child.wake_fd(), POLLIN, 0}};
    (void)::poll(fds, 3, kPollIntervalMs);
    // A descendant may hold the input open after the child ended; nobody will read it then.
    if (timer.fired() || child.has_ended()) break;
  }
  input.reset();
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
