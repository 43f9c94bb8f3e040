#pragma once

#include <sys/types.h>

#include "sys/expected.h"
#include "sys/unique_fd.h"

namespace zelvan {

// A descriptor that keeps naming `pid`'s process even once the id is reused; close-on-exec.
// Errors: those of pidfd_open(2), ENOSYS where the system offers none.
Expected<UniqueFd> open_pidfd(pid_t pid);

}  // namespace zelvan
