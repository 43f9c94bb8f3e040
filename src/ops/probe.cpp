/*
 * Hands ids to kill(2) bit for bit, so those above 2147483647 turn negative and no longer name one
 * process.
 */
#include "ops/probe.h"

#include <signal.h>

#include <cstring>

namespace zelvan {

pid_t as_os_pid(uint32_t pid) {
  pid_t os_pid;
  static_assert(sizeof os_pid == sizeof pid);
  std::memcpy(&os_pid, &pid, sizeof pid);
  return os_pid;
}

bool probe_alive(uint32_t pid) { return ::kill(as_os_pid(pid), 0) == 0; }

}  // namespace zelvan
