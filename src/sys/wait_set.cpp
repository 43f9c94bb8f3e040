#include "sys/wait_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zelvan {
namespace {

// The poll(2) timeout that ends at the earlier of the two moments; -1 when neither comes.
int timeout_until_earlier(const Deadline& first, const Deadline& second) {
  const int a = first.poll_timeout_ms();
  const int b = second.poll_timeout_ms();
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

size_t WaitSet::watch(int fd, short events) {
  // A fixed table keeps the wait free of allocation; the callers watch at most three.
  if (count_ == kCapacity) std::abort();
  entries_[count_] = pollfd{fd, events, 0};
  return count_++;
}

Expected<Wake> WaitSet::wait(const Deadline& deadline, std::optional<Duration> cap) {
  const Deadline cap_end = cap ? Deadline::after(*cap) : Deadline::never();
  while (true) {
    for (size_t i = 0; i < count_; ++i) entries_[i].revents = 0;
    const int ready =
        ::poll(entries_, static_cast<nfds_t>(count_), timeout_until_earlier(deadline, cap_end));
    if (ready > 0) return Wake::Ready;
    if (ready < 0) {
      if (errno == EINTR) continue;
      const OsError error = OsError::last();
      for (size_t i = 0; i < count_; ++i) entries_[i].revents = 0;
      return error;
    }
    if (deadline.passed()) return Wake::DeadlinePassed;
    if (cap_end.passed()) return Wake::CapReached;
    // The timeout is rounded up to whole milliseconds, so an early return is a clock's quirk;
    // the loop measures again.
  }
}

Expected<Wake> wait_until(const Deadline& deadline, std::optional<Duration> cap) {
  return WaitSet().wait(deadline, cap);
}

}  // namespace zelvan
