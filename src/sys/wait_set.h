#pragma once

#include <poll.h>

#include <cstddef>
#include <optional>

#include "sys/deadline.h"
#include "sys/expected.h"

namespace zelvan {

// Why a wait ended.
enum class Wake {
  Ready,           // a watched descriptor is ready (see WaitSet::ready)
  DeadlinePassed,  // the deadline has passed and nothing was ready
  CapReached,      // the cap ran out first: time to look again at what wakes nothing
};

// The one way the tool waits: on a few descriptors at once, until one is ready, a deadline
// passes, or an optional cap runs out. Interruptions by signals are waited through here, the
// time left being measured again on the monotonic clock each time, so no caller handles EINTR.
// Where a system-call filter or an old kernel refuses poll(2), the wait goes through ppoll(2),
// then select(2), remembering for the rest of the run which one works; where none does, it
// sleeps instead, so that no caller ever needs a fallback of its own.
class WaitSet {
 public:
  static constexpr size_t kCapacity = 4;

  // Watches `fd` for `events` (POLLIN, POLLOUT, or 0 for errors and hang-ups alone, which are
  // always reported); returns its slot.
  size_t watch(int fd, short events = POLLIN);
  // The same for a descriptor that may be absent (no pidfd, no pipe could be had). An absent
  // descriptor takes a slot that is never ready, and bounds the wait by LOOK_AGAIN_INTERVAL, so
  // that the caller looks again at what the descriptor would have told.
  size_t watch(std::optional<int> fd, short events = POLLIN);

  // Waits until a watched descriptor is ready, `deadline` has passed, or `cap` (when given) has
  // passed since the call. Readiness wins over time: a descriptor that is ready when the time is
  // up still answers Ready, and a deadline already passed still looks at the descriptors once.
  // Errors: no way to watch the descriptors could be had this time (every one refused, or the
  // system short of memory for the wait); the wait has then slept until the deadline, the cap
  // or LOOK_AGAIN_INTERVAL, whichever comes first, and the readiness of every slot is unknown:
  // it reads as not ready, and the caller looks for itself (a read, a write, a waitid).
  Expected<Wake> wait(const Deadline& deadline, std::optional<Duration> cap = std::nullopt);

  // What the last wait saw on `slot`: its poll(2) revents, 0 when it was not ready.
  short events_seen(size_t slot) const { return entries_[slot].revents; }
  bool ready(size_t slot) const { return events_seen(slot) != 0; }

 private:
  Expected<int> wait_once(int timeout_ms);
  void forget_readiness();

  pollfd entries_[kCapacity] = {};
  size_t count_ = 0;
  bool watches_absent_ = false;
};

// Waits only for time: the deadline or the cap, whichever comes first. Errors: as WaitSet::wait.
Expected<Wake> wait_until(const Deadline& deadline, std::optional<Duration> cap = std::nullopt);

}  // namespace zelvan
