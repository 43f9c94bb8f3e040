#pragma once

#include <optional>

#include "sys/deadline.h"
#include "sys/unique_fd.h"
#include "sys/worker_thread.h"

namespace zelvan {

// The time limit: a thread that sleeps until the deadline and then posts one message on a
// pipe. The main side holds the same deadline and measures it on the clock at every look, and
// each of its waits ends at the deadline by itself; the clock decides. The thread's wait ends
// only once the deadline has passed on the same monotonic clock, so by the time the message can
// arrive the clock says so too: the message wakes no wait sooner and changes no decision. It is
// a second sign of the same moment, and a timer that could not start its channel, lost it or
// failed to post therefore never lifts the limit. Destroying the timer withdraws the limit: the
// thread ends at once, without a message.
class ExecTimer {
 public:
  // Deadline::never(): no limit, the message never comes.
  explicit ExecTimer(Deadline deadline);
  ExecTimer(const ExecTimer&) = delete;
  ExecTimer& operator=(const ExecTimer&) = delete;
  ~ExecTimer();

  // Reads the channel and the clock: whether the limit has been reached. Takes the timer's
  // message in when it has come, and stops watching a channel whose timer is gone, so that
  // wake_fd() does not stay readable.
  bool read_expiry();
  // Readable when the message may have arrived (wait on it, then ask read_expiry()); absent
  // when there is no channel to watch.
  std::optional<int> wake_fd() const;
  // The moment the limit is reached, which the main side's waits end at too.
  const Deadline& deadline() const { return deadline_; }

 private:
  Deadline deadline_;
  // Absent when no pipe could be had for it.
  std::optional<UniqueFd> channel_;
  // Set while the channel is present and its timer has not gone away.
  bool listening_ = false;
  bool expired_ = false;
  std::optional<WorkerThread> thread_;
};

}  // namespace zelvan
