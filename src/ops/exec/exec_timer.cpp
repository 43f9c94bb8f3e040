#include "ops/exec/exec_timer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "sys/internal_failure.h"
#include "sys/io.h"
#include "sys/wait_set.h"

namespace zelvan {
namespace {

// True when the limit is reached, false when the main side withdrew it (closed its end of the
// channel, which reports an error on ours) or the wait failed: the main side keeps the
// deadline itself, so nothing is lost. The wait measures what is left on the monotonic clock,
// which goes on while the tool is stopped, so a tool continued after its limit has passed
// times out at once.
bool wait_for_limit(const UniqueFd& channel, const Deadline& deadline) {
  WaitSet wait;
  wait.watch(channel.get(), 0);
  const Expected<Wake> woke = wait.wait(deadline);
  return woke.ok() && woke.value() == Wake::DeadlinePassed;
}

// The timer thread: waits until the deadline, then posts the message. The main side closing
// its end of the channel wakes it early and ends it without a message.
void run_timer(const UniqueFd& channel, const Deadline& deadline) {
  // The main side may close its end just as the message goes out; the write then fails with
  // EPIPE, and the SIGPIPE it raises for this thread stays blocked and ends with it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  (void)::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  if (!wait_for_limit(channel, deadline)) return;
  const char message = 1;
  // Nobody may be listening any more; the write then fails, which is fine.
  (void)!::write(channel.get(), &message, 1);
}

}  // namespace

ExecTimer::ExecTimer(Deadline deadline) : deadline_(deadline) {
  Expected<PipeEnds> ends = make_pipe(PipeFlags::NonBlocking);
  // Without a channel the limit is kept on the clock alone.
  if (!ends.ok()) return;
  channel_ = std::move(ends.value().read);
  UniqueFd timer_end = std::move(ends.value().write);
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

bool ExecTimer::read_expiry() {
  if (expired_) return true;
  // The clock decides in the end: a message lost or a timer gone never lifts the limit.
  if (deadline_.passed()) return expired_ = true;
  if (!listening_) return false;
  char message = 0;
  const ssize_t n = ::read(channel_->get(), &message, 1);
  if (n == 1) {
    expired_ = true;
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    // The timer is gone without its message; stop watching a channel that would stay readable.
    listening_ = false;
  }
  return expired_;
}

std::optional<int> ExecTimer::wake_fd() const {
  if (!listening_ || expired_) return std::nullopt;
  return channel_->get();
}

}  // namespace zelvan
