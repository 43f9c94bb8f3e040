#include "sys/wait_set.h"

#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "sys/intervals.h"
#include "sys/os_error.h"

namespace zelvan {
namespace {

// The ways to wait on descriptors, in the order they are tried. Each run starts with poll(2);
// a call refused once is refused for good (a filter or a kernel does not change its mind), so
// the way that works is remembered for every later wait of every thread, and the normal path
// costs no call beyond the wait itself.
enum class Way : int { Poll, Ppoll, Select, Sleep };

std::atomic<Way> g_way{Way::Poll};
// The error that refused the last way, reported by waits that can only sleep.
std::atomic<int> g_refusal{0};

void give_up(Way refused, int error) {
  g_refusal.store(error, std::memory_order_relaxed);
  Way expected = refused;
  (void)g_way.compare_exchange_strong(expected, static_cast<Way>(static_cast<int>(refused) + 1),
                                      std::memory_order_relaxed);
}

// The poll(2) timeout that ends at the earlier of the two moments; -1 when neither comes.
int timeout_until_earlier(const Deadline& first, const Deadline& second) {
  return Deadline::earlier(first, second).poll_timeout_ms();
}

int wait_with_ppoll(pollfd* entries, size_t count, int timeout_ms) {
  timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000};
  return ::ppoll(entries, static_cast<nfds_t>(count), timeout_ms < 0 ? nullptr : &timeout, nullptr);
}

// select(2) can watch a descriptor for reading or writing, below FD_SETSIZE; errors and
// hang-ups alone (events 0) it cannot watch apart from readiness.
bool select_can_watch(const pollfd& entry) {
  return entry.fd < 0 || (entry.fd < FD_SETSIZE && (entry.events & (POLLIN | POLLOUT)) != 0);
}

// select(2) in poll(2)'s terms: the readiness lands in the entries' revents. -1 with errno
// EBADF, as for a refusal, when a present descriptor cannot go through select at all.
int wait_with_select(pollfd* entries, size_t count, int timeout_ms) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  int highest = -1;
  for (size_t i = 0; i < count; ++i) {
    const pollfd& entry = entries[i];
    if (!select_can_watch(entry)) {
      errno = EBADF;
      return -1;
    }
    if (entry.fd < 0) continue;
    if (entry.events & POLLIN) FD_SET(entry.fd, &readable);
    if (entry.events & POLLOUT) FD_SET(entry.fd, &writable);
    highest = std::max(highest, entry.fd);
  }
  timeval timeout{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
  const int ready =
      ::select(highest + 1, &readable, &writable, nullptr, timeout_ms < 0 ? nullptr : &timeout);
  if (ready <= 0) return ready;
  int slots_ready = 0;
  for (size_t i = 0; i < count; ++i) {
    pollfd& entry = entries[i];
    if (entry.fd < 0) continue;
    if ((entry.events & POLLIN) && FD_ISSET(entry.fd, &readable)) entry.revents |= POLLIN;
    if ((entry.events & POLLOUT) && FD_ISSET(entry.fd, &writable)) entry.revents |= POLLOUT;
    if (entry.revents != 0) ++slots_ready;
  }
  return slots_ready;
}

}  // namespace

size_t WaitSet::watch(int fd, short events) {
  // A fixed table keeps the wait free of allocation; the callers watch at most three.
  if (count_ == kCapacity) std::abort();
  entries_[count_] = pollfd{fd, events, 0};
  return count_++;
}

size_t WaitSet::watch(std::optional<int> fd, short events) {
  if (!fd) watches_absent_ = true;
  return watch(fd.value_or(-1), events);
}

void WaitSet::forget_readiness() {
  for (size_t i = 0; i < count_; ++i) entries_[i].revents = 0;
}

// One wait by the way that works here, giving up on ways that are refused. The number of ready
// slots; errors: EINTR, and whatever kept the descriptors from being watched this time.
Expected<int> WaitSet::wait_once(int timeout_ms) {
  while (true) {
    const Way way = g_way.load(std::memory_order_relaxed);
    int ready = -1;
    switch (way) {
      case Way::Poll:
        ready = ::poll(entries_, static_cast<nfds_t>(count_), timeout_ms);
        break;
      case Way::Ppoll:
        ready = wait_with_ppoll(entries_, count_, timeout_ms);
        break;
      case Way::Select:
        ready = wait_with_select(entries_, count_, timeout_ms);
        // A descriptor select cannot take is this wait's problem, not the call's.
        if (ready < 0 && errno == EBADF) return OsError(EBADF);
        break;
      case Way::Sleep:
        return OsError(g_refusal.load(std::memory_order_relaxed));
    }
    if (ready >= 0) return ready;
    const int error = errno;
    // By itself a wait fails only when interrupted or short of memory for the moment; any other
    // error (EINVAL from poll where the descriptor limit is below the entries, too) gives the
    // next way its turn.
    if (!call_refused(error, {EINTR, ENOMEM})) return OsError(error);
    give_up(way, error);
  }
}

Expected<Wake> WaitSet::wait(const Deadline& deadline, std::optional<Duration> cap) {
  Deadline cap_end = cap ? Deadline::after(*cap) : Deadline::never();
  if (watches_absent_) cap_end = Deadline::earlier(cap_end, Deadline::after(LOOK_AGAIN_INTERVAL));
  while (true) {
    forget_readiness();
    const Expected<int> ready = wait_once(timeout_until_earlier(deadline, cap_end));
    if (!ready.ok() && ready.error() == OsError(EINTR)) continue;
    if (!ready.ok()) {
      forget_readiness();
      // Without descriptors nothing is unknown: the wait is the sleep.
      const Deadline first = Deadline::earlier(deadline, cap_end);
      const bool has_descriptors = std::any_of(entries_, entries_ + count_,
                                               [](const pollfd& entry) { return entry.fd >= 0; });
      if (has_descriptors || first.is_never()) {
        sleep_until(Deadline::earlier(first, Deadline::after(LOOK_AGAIN_INTERVAL)));
        return ready.error();
      }
      sleep_until(first);
    } else if (ready.value() > 0) {
      return Wake::Ready;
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
