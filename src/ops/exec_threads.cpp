#include "ops/exec_threads.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "sys/io.h"
#include "sys/os_error.h"

namespace zelvan {
namespace {

constexpr size_t kWorkerStackSize = 2 * 1024 * 1024;
constexpr long long kNanosecondsPerSecond = 1000000000LL;
// A limit longer than this is never reached by a running tool; treating it as no limit keeps
// the deadline arithmetic clear of overflow.
constexpr uint64_t kUnreachableSeconds = 100ULL * 365 * 24 * 3600;

// Pthread calls return their error instead of setting errno.
// Reports the caller's location, the check that failed, rather than this helper's.
[[noreturn]] void raise_thread_failure(const char* what, int error,
                                       SourceLocation where = SourceLocation::current()) {
  raise_internal_failure(std::string(what) + OsErrorText(OsError(error)), where);
}

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// The monotonic instant at which `limit` ends, counted from now; nullopt for no limit.
std::optional<long long> deadline_after(std::optional<LimitDuration> limit) {
  if (!limit || limit->seconds >= kUnreachableSeconds) return std::nullopt;
  return monotonic_ns() + static_cast<long long>(limit->seconds) * kNanosecondsPerSecond +
         limit->nanoseconds;
}

// The timer thread: waits until the deadline, then posts the message. The main side closing
// its end of the channel wakes it early and ends it without a message.
void run_timer(const UniqueFd& channel, std::optional<long long> deadline_ns) {
  while (true) {
    timespec left{};
    if (deadline_ns) {
      const long long remaining = *deadline_ns - monotonic_ns();
      if (remaining <= 0) break;
      left = {static_cast<time_t>(remaining / kNanosecondsPerSecond),
              static_cast<long>(remaining % kNanosecondsPerSecond)};
    }
    pollfd withdrawn{channel.get(), POLLIN, 0};
    const int ready = ::ppoll(&withdrawn, 1, deadline_ns ? &left : nullptr, nullptr);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) {
      // Without a usable poll the timer can still keep its limit by sleeping it out.
      if (!deadline_ns) return;
      sleep_fully(*deadline_ns - monotonic_ns());
      break;
    }
  }
  const char message = 1;
  // Nobody may be listening any more; the send then fails, which is fine.
  (void)::send(channel.get(), &message, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

namespace detail {

pthread_t start_thread(void* (*entry)(void*), void* arg) {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0)
    raise_thread_failure("failed to spawn thread: ", error);
  int error = ::pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  pthread_t handle{};
  if (error == 0) error = ::pthread_create(&handle, &attributes, entry, arg);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) raise_thread_failure("failed to spawn thread: ", error);
  return handle;
}

}  // namespace detail

WorkerThread::~WorkerThread() {
  if (!joined_) ::pthread_detach(handle_);
}

void WorkerThread::join() {
  if (joined_) return;
  joined_ = true;
  if (const int error = ::pthread_join(handle_, nullptr); error != 0)
    raise_thread_failure("failed to join thread: ", error);
}

StreamReader::StreamReader(UniqueFd pipe, int child_gone)
    : shared_(std::make_shared<Shared>(Shared{std::move(pipe), {CapturedText(), std::nullopt, true}})),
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

ExecTimer::ExecTimer(std::optional<LimitDuration> limit) {
  const std::optional<long long> deadline_ns = deadline_after(limit);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    fallback_deadline_ns_ = deadline_ns;
    return;
  }
  channel_.reset(ends[0]);
  UniqueFd timer_end(ends[1]);
  listening_ = true;
  thread_.emplace([timer_end = std::move(timer_end), deadline_ns] {
    run_timer(timer_end, deadline_ns);
  });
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
  if (fallback_deadline_ns_) return fired_ = monotonic_ns() >= *fallback_deadline_ns_;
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
