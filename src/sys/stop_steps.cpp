#include "sys/stop_steps.h"

#include <signal.h>

#include "sys/intervals.h"
#include "sys/process_handle.h"

namespace zelvan {
namespace {

// True when the process stopped answering within the looks.
bool ended_within(const StopStep& step, StopTarget& target) {
  // The pause comes first: a process gets a full pause to act on the signal before it.
  for (uint32_t look = 0; look < step.looks; ++look) {
    target.pause(step.pause);
    if (!target.probe()) return true;
  }
  return false;
}

class HandleTarget final : public StopTarget {
 public:
  explicit HandleTarget(ProcessHandle& process) : process_(process) {}
  Expected<void> send(int signal) override { return process_.signal(signal); }
  void pause(Duration length) override { process_.wait_for_end(Deadline::after(length)); }
  bool probe() override { return process_.answers_probe(); }

 private:
  ProcessHandle& process_;
};

constexpr StopStep kEndChildSteps[] = {
    StopStep::signal(SIGKILL, StopStep::OnFailure::Fail),
    StopStep::await_end(KILLED_CHILD_REAP_BOUND / LOOK_AGAIN_INTERVAL, LOOK_AGAIN_INTERVAL),
};

}  // namespace

StopRun run_stop_steps(std::span<const StopStep> steps, StopTarget& target) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const StopStep& step = steps[i];
    if (step.kind == StopStep::Kind::AwaitEnd) {
      if (ended_within(step, target)) return {StopRun::Kind::Ended, i, std::nullopt};
      continue;
    }
    const Expected<void> sent = target.send(step.signal_number);
    if (sent.ok() || step.on_failure == StopStep::OnFailure::Ignore) continue;
    // The process may have ended on its own just before the signal.
    if (step.on_failure == StopStep::OnFailure::FailUnlessEnded && !target.probe())
      return {StopRun::Kind::Ended, i, std::nullopt};
    return {StopRun::Kind::Failed, i, sent.error()};
  }
  return {StopRun::Kind::Finished, steps.size(), std::nullopt};
}

StopRun run_stop_steps(std::span<const StopStep> steps, ProcessHandle& process) {
  HandleTarget target(process);
  return run_stop_steps(steps, target);
}

bool end_and_reap_child(ProcessHandle& child) {
  (void)run_stop_steps(kEndChildSteps, child);
  // However the steps ended (a signal refused to a child that had ended already, say), a child
  // that has terminated is reaped; the wait does not block. A child the system reaped itself
  // counts as reaped.
  const Expected<std::optional<ChildEnd>> reaped = child.reap_if_ended();
  return !reaped.ok() || reaped.value().has_value();
}

}  // namespace zelvan
