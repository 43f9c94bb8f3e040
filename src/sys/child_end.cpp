/*
 * Decodes a wait status into a signal or exit code.
 */
#include "sys/child_end.h"

#include <sys/wait.h>

namespace zelvan {

ChildEnd ChildEnd::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return signalled(WTERMSIG(status), WCOREDUMP(status) != 0);
  // Needs a terminated child: a stopped one would also land here.
  return exited(WEXITSTATUS(status));
}

}  // namespace zelvan
