#include "ops/kill/sequence.h"

#include <signal.h>

#include <chrono>
#include <cmath>

#include "sys/intervals.h"

namespace zelvan {

std::string_view kill_outcome_word(KillOutcome outcome) {
  switch (outcome) {
    case KillOutcome::AlreadyDead:
      return "already_dead";
    case KillOutcome::Terminated:
      return "terminated";
    case KillOutcome::Killed:
      return "killed";
  }
  return "";
}

std::string failure_text(const KillFailure& failure) {
  switch (failure.step) {
    case KillStep::Sigterm:
      return failure_text("SIGTERM failed", failure.error);
    case KillStep::Sigkill:
      return failure_text("SIGKILL failed", failure.error);
  }
  return {};
}

uint32_t poll_count(double grace) {
  const double interval_seconds = std::chrono::duration<double>(KILL_POLL_INTERVAL).count();
  // The quotient is rounded to a double before it is rounded up. Where the arithmetic is wider
  // (the x87 unit of 32-bit x86), 1.1 / 0.1 would otherwise stay a hair above 11 and take a
  // twelfth poll; storing it through a volatile makes every target round it alike.
  const volatile double quotient = grace / interval_seconds;
  const double polls = std::ceil(quotient);
  // Written so that NaN falls into the first branch.
  if (!(polls > 0.0)) return 0;
  if (polls >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(polls);
}

KillResult end_process(pid_t pid, double grace, KillCalls& calls) {
  if (!calls.probe_id(pid)) return KillOutcome::AlreadyDead;
  using OnFailure = StopStep::OnFailure;
  const StopStep steps[] = {
      StopStep::signal(SIGTERM, OnFailure::Fail),
      // A stopped process (SIGSTOP, a stopped job) holds SIGTERM pending and would never run
      // its handler within the grace; SIGCONT lets it. A running one is only touched if it
      // catches SIGCONT, as it was by SIGTERM just before. Whether it arrives does not change
      // the run: a process gone by now shows at the next probe.
      StopStep::signal(SIGCONT, OnFailure::Ignore),
      StopStep::await_end(poll_count(grace), KILL_POLL_INTERVAL),
      // The process may have ended on its own between the last poll and SIGKILL.
      StopStep::signal(SIGKILL, OnFailure::FailUnlessEnded),
  };
  const StopRun run = run_stop_steps(steps, calls);
  switch (run.kind) {
    case StopRun::Kind::Ended:
      return KillOutcome::Terminated;
    case StopRun::Kind::Finished:
      return KillOutcome::Killed;
    case StopRun::Kind::Failed:
      break;
  }
  return KillFailure{run.step == 0 ? KillStep::Sigterm : KillStep::Sigkill, *run.error};
}

}  // namespace zelvan
