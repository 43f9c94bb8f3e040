#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "sys/unique_fd.h"

namespace zelvan {

// Lets the tool notice that its child has terminated without reaping it: a pidfd where the
// kernel offers one, a non-reaping wait otherwise.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid);

  pid_t pid() const { return pid_; }
  // Readable once the child has terminated; -1 without a pidfd.
  int wake_fd() const { return pidfd_.get(); }
  // Whether the child has terminated (or can no longer be waited for), without reaping it.
  bool has_ended() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
};

// Besides the child's end, what may cut a delivery short: `reached` is asked whenever the
// pipe is full; `wake_fd` (-1 for none) becomes readable when it may have come.
struct DeliveryCutOff {
  int wake_fd = -1;
  std::function<bool()> reached;
};

// Writes `payload` into the child's input, then closes it (also when the writing fails). A
// child that reads slowly gets all of it. Stops early, dropping the rest, once the child has
// ended (a descendant that inherited the input may hold it open, but nobody the caller knows
// of will read it) or the cut-off is reached. Write failures end the delivery unreported: the
// child simply sees the end of its input.
void deliver_payload(UniqueFd input, std::string_view payload, const ChildWatch& child,
                     const DeliveryCutOff& cut_off = {});

}  // namespace zelvan
