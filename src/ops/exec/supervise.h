#pragma once

#include <optional>
#include <string_view>

#include "launch/launch.h"
#include "ops/exec/capture.h"
#include "sys/child_end.h"
#include "sys/deadline.h"
#include "sys/os_error.h"

namespace zelvan {

// How the run of a child ended, and what it wrote.
struct Supervision {
  enum class Kind {
    Completed,   // the child's end was seen before the limit: `end`
    TimedOut,    // the limit passed first; the child was sent SIGKILL
    WaitFailed,  // the check on the child failed: `wait_error`; the child is left as it is
  };
  Kind kind;
  std::optional<ChildEnd> end;
  std::optional<OsError> wait_error;
  StreamCapture out;
  StreamCapture err;
};

// Runs the child to its end on this thread alone, in one wait over the tool's end of its input
// (while `payload` remains), both output pipes, the child's end and the limit: delivery,
// capture and the wait interleave, so a child that fills both outputs before it reads its input,
// or reads all its input before it writes, completes. `child` must have its stdout and stderr
// as pipes, and its stdin as a pipe exactly when there is a payload.
// The child's end is looked at first in every pass, so a child that ends as the limit passes
// counts as completed. Once the outcome is decided the streams get DRAIN_GRACE to end, so that
// a descendant holding them cannot hold the answer back; then only what they hold is read.
Supervision supervise(LaunchedChild child, std::optional<std::string_view> payload,
                      const Deadline& limit);

}  // namespace zelvan
