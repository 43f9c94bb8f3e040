/*
 * Takes any non-positive getpid answer as refusal and uses gettid.
 */
#include "sys/own_process.h"

#include <unistd.h>

namespace zelvan {

pid_t own_process_id() {
  const pid_t pid = ::getpid();
  if (pid > 0) return pid;
  return ::gettid();
}

}  // namespace zelvan
