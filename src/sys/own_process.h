#pragma once

#include <sys/types.h>

namespace zelvan {

// This process's id in its own PID namespace: getpid's answer, or where a filter refuses getpid,
// the id of the thread, which for the tool's one thread is the same number.
pid_t own_process_id();

}  // namespace zelvan
