#include "ops/child_watch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/deadline.h"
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

namespace {

// Whether the child has ended, as far as can be told after a wait: the pidfd's readiness where
// the wait could watch it, else a look with waitid. A look that fails tells nothing, and so
// never ends a delivery: the pipe's own end (EPIPE) or the cut-off does.
bool seen_ended(const ChildWatch& child, const WaitSet& wait, size_t child_slot, bool watched) {
  if (child.wake_fd() && watched) return wait.ready(child_slot);
  const Expected<bool> ended = child.has_ended();
  return ended.ok() && ended.value();
}

}  // namespace

void deliver_payload(UniqueFd input, bool input_blocks, std::string_view payload,
                     const ChildWatch& child, const Deadline& cut_off) {
  // A non-blocking end hands control back to the checks below when the pipe is full; one that
  // blocks is written only when the wait saw room, PIPE_BUF bytes at most, which then fit.
  bool may_write = true;
  while (!payload.empty()) {
    if (may_write) {
      const size_t size =
          input_blocks ? std::min<size_t>(payload.size(), PIPE_BUF) : payload.size();
      const ssize_t n = ::write(input.get(), payload.data(), size);
      if (n > 0) {
        payload.remove_prefix(static_cast<size_t>(n));
        if (!input_blocks) continue;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n == 0 || errno != EAGAIN) {
        break;
      }
      if (payload.empty()) break;
    }
    WaitSet wait;
    const size_t input_slot = wait.watch(input.get(), POLLOUT);
    const size_t child_slot = wait.watch(child.wake_fd());
    const bool watched = wait.wait(cut_off).ok();
    if (cut_off.passed()) break;
    may_write = !input_blocks || wait.ready(input_slot);
    if (seen_ended(child, wait, child_slot, watched)) break;
  }
  input.reset();
}

}  // namespace zelvan
