#include "ops/exec/threads.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>

#include <cerrno>

#include "sys/deadline.h"
#include "sys/intervals.h"
#include "sys/io.h"

namespace zelvan {
namespace {

// Readable once the monotonic clock reaches `deadline`; invalid when no timer could be had.
// An absolute expiry keeps counting while the tool is stopped, so a tool continued after its
// limit has passed times out at once.
UniqueFd expiry_timer(const Deadline& deadline) {
  UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  if (!timer) return timer;
  itimerspec expiry{};
  expiry.it_value = deadline.as_timespec();
  // A zero expiry would disarm the timer instead; one nanosecond has passed just as well.
  if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) expiry.it_value.tv_nsec = 1;
  if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) timer.reset();
  return timer;
}

// True when the limit is reached, false when the main side withdrew it (closed its end of the
// channel) or the channel cannot be watched any more and there is no limit to keep.
bool wait_for_limit(const UniqueFd& channel, const Deadline& deadline) {
  const UniqueFd expiry = deadline.is_never() ? UniqueFd() : expiry_timer(deadline);
  while (!deadline.passed()) {
    pollfd fds[2] = {{channel.get(), POLLIN, 0}, {expiry.get(), POLLIN, 0}};
    const bool woken_at_deadline = expiry || deadline.is_never();
    // Without an expiry timer the wait wakes at least once per poll interval to measure what is
    // left, so that a stop delays the limit by one interval at most.
    const int wait_ms =
        woken_at_deadline ? -1 : deadline.poll_timeout_ms(poll_milliseconds(EXEC_POLL_INTERVAL));
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready > 0 && fds[0].revents != 0) return false;
    if (ready < 0 && errno != EINTR) {
      // Without a usable poll the timer can still keep its limit by sleeping it out.
      if (deadline.is_never()) return false;
      sleep_until(deadline);
    }
  }
  return true;
}

// The timer thread: waits until the deadline, then posts the message. The main side closing
// its end of the channel wakes it early and ends it without a message.
void run_timer(const UniqueFd& channel, const Deadline& deadline) {
  if (!wait_for_limit(channel, deadline)) return;
  const char message = 1;
  // Nobody may be listening any more; the send then fails, which is fine.
  (void)::send(channel.get(), &message, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

StreamReader::StreamReader(UniqueFd pipe, int child_gone)
    : shared_(
          std::make_shared<Shared>(Shared{std::move(pipe), {CapturedText(), std::nullopt, true}})),
      thread_([shared = shared_, child_gone] {
        // The reader closes its end as soon as it is done, not when the operation ends, and
        // also when it fails: an open pipe nobody reads would hold the child up.
        struct CloseWhenDone {
          UniqueFd& pipe;
          ~CloseWhenDone() { pipe.reset(); }
        } close_when_done{shared->pipe};
        shared->capture = capture_stream(shared->pipe.get(), child_gone, kDrainGrace);
      }) {}

StreamCapture StreamReader::join() {
  thread_.join();
  return std::move(shared_->capture);
}

ExecTimer::ExecTimer(Deadline deadline) {
  Expected<SocketPair> ends = make_socket_pair();
  if (!ends) {
    fallback_deadline_ = deadline;
    return;
  }
  channel_ = std::move(ends.value().first);
  UniqueFd timer_end = std::move(ends.value().second);
  listening_ = true;
  thread_.emplace([timer_end = std::move(timer_end), deadline] { run_timer(timer_end, deadline); });
}

ExecTimer::~ExecTimer() {
  // Closing our end is the timer's signal to stop; it ends at once, so the wait is short.
  channel_.reset();
  if (thread_) {
    try {
      thread_->join();
    } catch (const InternalFailure&) {
    }
  }
}

bool ExecTimer::fired() {
  if (fired_) return true;
  if (fallback_deadline_) return fired_ = fallback_deadline_->passed();
  if (!listening_) return false;
  char message = 0;
  const ssize_t n = ::recv(channel_.get(), &message, 1, MSG_DONTWAIT);
  if (n == 1) {
    fired_ = true;
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    // The timer is gone without its message; stop polling a channel that would stay readable.
    listening_ = false;
  }
  return fired_;
}

int ExecTimer::wake_fd() const { return listening_ && !fired_ ? channel_.get() : -1; }

}  // namespace zelvan
