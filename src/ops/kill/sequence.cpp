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

namespace {

// True when the process stopped answering within the polls.
bool gone_within(uint32_t polls, KillCalls& calls) {
  // The pause comes first: a process gets a full interval to react to SIGTERM.
  for (uint32_t poll = 0; poll < polls; ++poll) {
    calls.pause();
    if (!calls.probe()) return true;
  }
  return false;
}

}  // namespace

KillResult end_process(pid_t pid, double grace, KillCalls& calls) {
  if (!calls.probe_id(pid)) return KillOutcome::AlreadyDead;
  calls.pin(pid);
  if (const Expected<void> term_sent = calls.send(SIGTERM); !term_sent.ok())
    return KillFailure{KillStep::Sigterm, term_sent.error()};
  // A stopped process (SIGSTOP, a stopped job) holds SIGTERM pending and would never run its
  // handler within the grace; SIGCONT lets it. A running one is only touched if it catches
  // SIGCONT, as it was by SIGTERM just before. Whether it arrives does not change the run: a
  // process gone by now shows at the next probe.
  (void)calls.send(SIGCONT);
  if (gone_within(poll_count(grace), calls)) return KillOutcome::Terminated;
  const Expected<void> kill_sent = calls.send(SIGKILL);
  if (kill_sent.ok()) return KillOutcome::Killed;
  // The process may have ended on its own between the last poll and SIGKILL.
  if (!calls.probe()) return KillOutcome::Terminated;
  return KillFailure{KillStep::Sigkill, kill_sent.error()};
}

}  // namespace zelvan
