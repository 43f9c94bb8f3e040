#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/expected.h"
#include "sys/os_error.h"
#include "sys/stop_steps.h"

namespace zelvan {

// How a run of `kill` ended when no signal call failed for good.
enum class KillOutcome { AlreadyDead, Terminated, Killed };

// "already_dead", "terminated" or "killed".
std::string_view kill_outcome_word(KillOutcome outcome);

// The signal call whose failure ended a run.
enum class KillStep { Sigterm, Sigkill };

// A run that ended because a signal call failed for good: the step, and that call's error.
struct KillFailure {
  KillStep step;
  OsError error;

  bool operator==(const KillFailure&) const = default;
};

// The report of a failure: "SIGTERM failed: {}" or "SIGKILL failed: {}".
std::string failure_text(const KillFailure& failure);

// An outcome, or the signal call that failed.
using KillResult = Expected<KillOutcome, KillFailure>;

// The number of KILL_POLL_INTERVAL polls in a grace period of `grace` seconds:
// ceil(grace / 0.1), saturated into 0..4294967295; NaN and negative graces give 0.
uint32_t poll_count(double grace);

// Everything a kill run does to the world, so that the sequence can be checked without
// real processes: the stop steps' calls on the process, and the first probe, which pins it.
class KillCalls : public StopTarget {
 public:
  // The first liveness probe, by id. A process that answers is pinned by it: every later call
  // reaches that process, never one that takes over the id afterwards.
  virtual bool probe_id(pid_t pid) = 0;

 protected:
  ~KillCalls() = default;
};

// SIGTERM, SIGCONT, up to poll_count(grace) paused probes, then SIGKILL. The id must name a
// single process (1 to 2147483647): the caller refuses the others.
KillResult end_process(pid_t pid, double grace, KillCalls& calls);

}  // namespace zelvan
