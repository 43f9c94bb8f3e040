#include "ops/exec/supervise.h"

#include <poll.h>

#include <cerrno>
#include <utility>

#include "sys/internal_failure.h"
#include "sys/intervals.h"
#include "sys/stop_steps.h"
#include "sys/wait_set.h"

namespace zelvan {
namespace {

// The child, while exec is responsible for it. An internal failure raised meanwhile ends it
// before its report, so the tool never leaves behind a running process whose id the caller was
// never told, and reaps it within the same bound as a time-out.
class RunningChild {
 public:
  explicit RunningChild(ProcessHandle& process)
      : process_(process),
        settle_([](void* self) { static_cast<RunningChild*>(self)->end(); }, this) {}
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // Unwinding past a child still held: the same as a failure.
  ~RunningChild() { end(); }

  // The child has been reaped, or is left on purpose: nothing more to do for it.
  void release() { held_ = false; }

 private:
  void end() {
    if (!held_) return;
    held_ = false;
    (void)end_and_reap_child(process_);
  }

  ProcessHandle& process_;
  bool held_ = true;
  SettleBeforeFailureReport settle_;
};

class ExecLoop {
 public:
  ExecLoop(LaunchedChild& child, std::optional<std::string_view> payload, const Deadline& limit)
      : child_(child.process),
        input_(std::move(child.stdin_pipe)),
        payload_(payload.value_or(std::string_view())),
        out_(std::move(*child.stdout_pipe)),
        err_(std::move(*child.stderr_pipe)),
        limit_(limit),
        // Without a pidfd nothing tells of the child's end, so every pass looks.
        child_may_have_ended_(!child_.end_fd()) {}

  Supervision run() {
    RunningChild running(child_);
    // The input's pipe is empty: the first bytes go out before anything is waited for.
    deliver();
    while (true) {
      if (!decision_) look_at_child();
      if (decision_) {
        // Reaped, past checking on, or ended by the kill: nothing more to do for the child.
        running.release();
        // Nobody the caller knows of will read the rest: a descendant may hold the input.
        input_.reset();
        if (!drain_deadline_) drain_deadline_ = Deadline::after(DRAIN_GRACE);
        if (!out_.open() && !err_.open()) break;
        if (drain_deadline_->passed()) {
          out_.read_held_and_close();
          err_.read_held_and_close();
          break;
        }
      }
      wait_and_transfer();
    }
    return Supervision{decision_->kind, decision_->end, decision_->wait_error, out_.finish(),
                       err_.finish()};
  }

 private:
  struct Decision {
    Supervision::Kind kind;
    std::optional<ChildEnd> end;
    std::optional<OsError> wait_error;
  };

  // Has the child terminated (it is then reaped)? Has the limit passed? In that order, so that a
  // child that ends as the limit passes counts as completed.
  void look_at_child() {
    const bool limit_passed = limit_.passed();
    if (child_may_have_ended_ || limit_passed) {
      const Expected<std::optional<ChildEnd>> reaped = child_.reap_if_ended();
      if (!reaped.ok()) {
        decision_ = Decision{Supervision::Kind::WaitFailed, std::nullopt, reaped.error()};
        return;
      }
      if (reaped.value()) {
        decision_ = Decision{Supervision::Kind::Completed, reaped.value(), std::nullopt};
        return;
      }
    }
    if (!limit_passed) return;
    // SIGKILL to the child alone; its descendants keep running, and may keep its streams until
    // the grace is over.
    (void)end_and_reap_child(child_);
    decision_ = Decision{Supervision::Kind::TimedOut, std::nullopt, std::nullopt};
  }

  // Writes what the input's pipe takes now. Failures (EPIPE once nobody reads, a write that
  // takes nothing) end the delivery unreported: the child sees the end of its input.
  void deliver() {
    while (input_ && !payload_.empty()) {
      const Expected<size_t> n = input_->write(payload_);
      if (n.ok() && n.value() > 0) {
        payload_.remove_prefix(n.value());
        continue;
      }
      if (!n.ok() && n.error() == OsError(EAGAIN)) return;
      break;
    }
    // All of it is out, or the rest cannot go: the child reads the end of its input.
    input_.reset();
  }

  // One wait over everything that may move, then whatever moved. Until the outcome is decided
  // the wait lasts EXEC_POLL_INTERVAL at most and ends at the limit; then it ends at the grace.
  // A wait that could not watch has slept a little instead, and every end is tried: one that
  // does not block simply answers EAGAIN, one that blocks waits for a readiness seen.
  void wait_and_transfer() {
    WaitSet wait;
    constexpr size_t kNone = WaitSet::kCapacity;
    const size_t input_slot = input_ ? wait.watch(input_->get(), POLLOUT) : kNone;
    const size_t out_slot = out_.open() ? wait.watch(out_.fd()) : kNone;
    const size_t err_slot = err_.open() ? wait.watch(err_.fd()) : kNone;
    const size_t child_slot = decision_ ? kNone : wait.watch(child_.end_fd());
    const bool watched =
        decision_ ? wait.wait(*drain_deadline_).ok() : wait.wait(limit_, EXEC_POLL_INTERVAL).ok();
    const auto seen = [&](size_t slot) { return watched && slot != kNone && wait.ready(slot); };
    // An end the wait watched and did not see ready has nothing to give: no call is spent on it.
    const auto may_move = [&](size_t slot) { return !watched || seen(slot); };
    child_may_have_ended_ = !child_.end_fd() || may_move(child_slot);
    if (input_ && may_move(input_slot)) {
      input_->note_ready(seen(input_slot));
      deliver();
    }
    if (out_.open() && may_move(out_slot)) {
      out_.note_ready(seen(out_slot));
      out_.read_available();
    }
    if (err_.open() && may_move(err_slot)) {
      err_.note_ready(seen(err_slot));
      err_.read_available();
    }
  }

  ProcessHandle& child_;
  std::optional<PipeEnd> input_;
  std::string_view payload_;
  StreamCollector out_;
  StreamCollector err_;
  Deadline limit_;
  bool child_may_have_ended_;
  std::optional<Decision> decision_;
  std::optional<Deadline> drain_deadline_;
};

}  // namespace

Supervision supervise(LaunchedChild child, std::optional<std::string_view> payload,
                      const Deadline& limit) {
  return ExecLoop(child, payload, limit).run();
}

}  // namespace zelvan
