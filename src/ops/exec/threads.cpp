#include "ops/exec/threads.h"

#include <sys/socket.h>

#include <cerrno>

#include "sys/deadline.h"
#include "sys/intervals.h"
#include "sys/io.h"
#include "sys/wait_set.h"

namespace zelvan {
namespace {

// True when the limit is reached, false when the main side withdrew it (closed its end of the
// channel) or the wait failed: the main side keeps the deadline itself, so nothing is lost.
// The wait measures what is left on the monotonic clock, which goes on while the tool is
// stopped, so a tool continued after its limit has passed times out at once.
bool wait_for_limit(const UniqueFd& channel, const Deadline& deadline) {
  WaitSet wait;
  wait.watch(channel.get());
  const Expected<Wake> woke = wait.wait(deadline);
  return woke.ok() && woke.value() == Wake::DeadlinePassed;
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
        shared->capture = capture_stream(shared->pipe.get(), child_gone, DRAIN_GRACE);
      }) {}

StreamCapture StreamReader::join() {
  thread_.join();
  return std::move(shared_->capture);
}

ExecTimer::ExecTimer(Deadline deadline) : deadline_(deadline) {
  Expected<SocketPair> ends = make_socket_pair();
  // Without a channel the limit is kept on the clock alone.
  if (!ends) return;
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
  // The clock decides in the end: a message lost or a timer gone never lifts the limit.
  if (deadline_.passed()) return fired_ = true;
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
