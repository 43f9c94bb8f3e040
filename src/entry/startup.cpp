#include "entry/startup.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "sys/os_error.h"
#include "sys/own_process.h"
#include "sys/stack_guard.h"
#include "sys/wait_set.h"

namespace zelvan {
namespace {

// Which of 0, 1 and 2 are closed, by one look without waiting; fcntl where that cannot tell
// (a wait that fails, as when a system-call filter refuses it).
void find_closed_standard_descriptors(bool (&closed)[3]) {
  WaitSet wait;
  for (int fd = 0; fd < 3; ++fd) wait.watch(fd, 0);
  if (wait.wait(Deadline::immediate()).ok()) {
    for (int fd = 0; fd < 3; ++fd) closed[fd] = (wait.events_seen(fd) & POLLNVAL) != 0;
    return;
  }
  for (int fd = 0; fd < 3; ++fd) closed[fd] = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

Expected<void> reopen_closed_standard_descriptors() {
  bool closed[3];
  find_closed_standard_descriptors(closed);
  // These become the tool's standard streams, so they are not close-on-exec. The lowest free
  // number is the closed slot, which both dup and open take.
  int null_device = -1;
  for (int fd = 0; fd < 3; ++fd) {
    if (!closed[fd]) continue;
    int reopened = null_device >= 0 ? ::dup(null_device) : -1;
    if (reopened < 0) reopened = ::open("/dev/null", O_RDWR);
    if (reopened < 0) return OsError::last();
    if (null_device < 0) null_device = reopened;
  }
  return {};
}

Expected<void> prepare_process() {
  // Before any other thread: the reports name the main thread, and /proc is checked against the
  // process id, also where a filter refuses getpid.
  note_main_thread();
  // The worker threads allocate next to nothing; with an arena each, every thread's first
  // allocation or release would map (and trim) 64 MiB of address space of its own.
  (void)::mallopt(M_ARENA_MAX, 1);
  Expected<void> reopened = reopen_closed_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  // A caller that ignores SIGCHLD (a daemon that never reaps) passes the ignore on through
  // execve. The system would then reap exec's child itself, taking its exit code with it, and
  // every child would start with the ignore too: the default comes back before anything starts.
  ::signal(SIGCHLD, SIG_DFL);
  // A write past the caller's file-size limit is a write failure to report, not a silent death.
  ::signal(SIGXFSZ, SIG_IGN);
  guard_stack_of_main_thread();
  return reopened;
}

}  // namespace zelvan
