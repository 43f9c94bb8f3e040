#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zelvan {

// The operating system's process id holding the same 32 bits (4294967295 arrives as -1).
pid_t as_os_pid(uint32_t pid);

// The liveness probe: signal 0 to the id. Alive exactly when the call succeeds; any failure
// (no such process, no permission) counts as gone.
bool probe_alive(uint32_t pid);

}  // namespace zelvan
