#include "ops/child_watch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sys/deadline.h"
#include "sys/intervals.h"
#include "sys/io.h"
#include "sys/pidfd.h"
#include "sys/wait_set.h"

namespace zelvan {
namespace {

// Without a pidfd the callers look again periodically.
UniqueFd pidfd_or_none(pid_t pid) {
  Expected<UniqueFd> pidfd = open_pidfd(pid);
  return pidfd ? std::move(pidfd).value() : UniqueFd();
}

}  // namespace

ChildWatch::ChildWatch(pid_t pid) : pid_(pid), pidfd_(pidfd_or_none(pid)) {}

bool ChildWatch::has_ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by whoever waits for it.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

void deliver_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                     const DeliveryCutOff& cut_off) {
  // Non-blocking, so that a full pipe hands control back to the checks below.
  (void)set_nonblocking(input.get(), true);
  // Everything that can end the wait wakes it; otherwise it looks again now and then.
  const bool woken_by_all = child.wake_fd() >= 0 && (!cut_off.reached || cut_off.wake_fd >= 0);
  while (!payload.empty()) {
    const ssize_t n = ::write(input.get(), payload.data(), payload.size());
    if (n > 0) {
      payload.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) break;
    WaitSet wait;
    wait.watch(input.get(), POLLOUT);
    wait.watch(cut_off.wake_fd);
    wait.watch(child.wake_fd());
    (void)wait.wait(Deadline::never(), woken_by_all
                                           ? std::nullopt
                                           : std::optional<Duration>(DELIVERY_RECHECK_INTERVAL));
    if ((cut_off.reached && cut_off.reached()) || child.has_ended()) break;
  }
  input.reset();
}

}  // namespace zelvan
