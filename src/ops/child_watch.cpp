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

std::optional<UniqueFd> pidfd_if_any(pid_t pid) {
  Expected<UniqueFd> pidfd = open_pidfd(pid);
  if (!pidfd.ok()) return std::nullopt;
  return std::move(pidfd).value();
}

}  // namespace

ChildWatch::ChildWatch(pid_t pid) : pid_(pid), pidfd_(pidfd_if_any(pid)) {}

std::optional<int> ChildWatch::wake_fd() const {
  if (!pidfd_) return std::nullopt;
  return pidfd_->get();
}

Expected<bool> ChildWatch::has_ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by whoever waits for it.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == ECHILD) return true;
    if (errno != EINTR) return OsError::last();
  }
  return info.si_pid != 0;
}

void deliver_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                     const Deadline& cut_off) {
  // Non-blocking, so that a full pipe hands control back to the checks below.
  (void)set_nonblocking(input.get(), true);
  // Without a pidfd nothing wakes the wait at the child's end, so it looks again now and then.
  const std::optional<Duration> recheck =
      child.wake_fd() ? std::nullopt : std::optional<Duration>(DELIVERY_RECHECK_INTERVAL);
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
    wait.watch(child.wake_fd());
    // A wait that cannot wait sleeps out the recheck interval instead of spinning on the pipe.
    if (!wait.wait(cut_off, recheck).ok()) sleep_until(Deadline::after(DELIVERY_RECHECK_INTERVAL));
    if (cut_off.passed()) break;
    // A child whose state cannot be told may never read again; nothing would end the delivery.
    const Expected<bool> ended = child.has_ended();
    if (!ended.ok() || ended.value()) break;
  }
  input.reset();
}

}  // namespace zelvan
