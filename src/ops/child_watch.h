#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "sys/deadline.h"
#include "sys/expected.h"
#include "sys/unique_fd.h"

namespace zelvan {

// Lets the tool notice that its child has terminated without reaping it: a pidfd where the
// kernel offers one, a non-reaping wait otherwise.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid);

  pid_t pid() const { return pid_; }
  // Readable once the child has terminated; absent without a pidfd, when the callers look
  // again periodically.
  std::optional<int> wake_fd() const;
  // Whether the child has terminated, without reaping it. A child that can no longer be waited
  // for (ECHILD: the system reaped it, as when SIGCHLD is ignored) has ended too.
  // Errors: the other errors of waitid(2); the child's state is then unknown.
  Expected<bool> has_ended() const;

 private:
  pid_t pid_;
  std::optional<UniqueFd> pidfd_;
};

// Writes `payload` into the child's input, then closes it (also when the writing fails). A
// child that reads slowly gets all of it. Stops early, dropping the rest, once the child is
// seen to have ended (a descendant that inherited the input may hold it open, but nobody the
// caller knows of will read it), or at `cut_off`; a look at the child that fails never stops
// it. Write failures (EPIPE once nobody can read) end the delivery unreported: the child simply
// sees the end of its input. `input_blocks` says that the input's end could not be made
// non-blocking (see LaunchedChild::pipes_block).
void deliver_payload(UniqueFd input, bool input_blocks, std::string_view payload,
                     const ChildWatch& child, const Deadline& cut_off = Deadline::never());

}  // namespace zelvan
