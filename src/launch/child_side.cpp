#include "launch/child_side.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Everything in this file runs between fork and exec in a copy of a process that may have had
// other threads: a lock they held stays held forever, and the heap may be mid-update. So it
// allocates nothing, takes no lock, throws nothing and calls only async-signal-safe functions:
// close, dup2, chdir, sigemptyset, sigaction, execve, write, _exit and abort (plus the caller's
// pre-exec actions, which promise the same).

namespace zelvan {
namespace {

int dup2_retrying(int fd, int target) {
  while (true) {
    const int r = ::dup2(fd, target);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The parent made every prepared descriptor 3 or above, so no dup2 overwrites a descriptor
// that a later one still needs, and each copy on 0..2 starts without the close-on-exec flag.
int install_streams(const ChildPlan& plan) {
  for (int target = 0; target < 3; ++target) {
    if (dup2_retrying(plan.stream_fds[target], target) < 0) return errno;
  }
  return 0;
}

// The tool ignores SIGPIPE and SIGXFSZ, and an ignored disposition would survive the exec.
int restore_default_ignored_signals() {
  struct sigaction action;
  action.sa_handler = SIG_DFL;
  action.sa_flags = 0;
  if (::sigemptyset(&action.sa_mask) != 0) return errno;
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) return errno;
  if (::sigaction(SIGXFSZ, &action, nullptr) != 0) return errno;
  return 0;
}

int run_pre_exec_actions(const ChildPlan& plan) {
  for (size_t i = 0; i < plan.action_count; ++i) {
    const int error = plan.actions[i]();
    if (error != 0) return error;
  }
  return 0;
}

// The PATH search of the C library's exec family, minus its habit of handing a file with an
// unknown format to the shell: a candidate that is missing or not a directory moves on to the
// next, a permission problem is remembered, anything else ends the search.
int exec_program(const ChildPlan& plan) {
  bool denied = false;
  int last_error = ENOENT;  // an empty program name has no candidate at all
  for (const char* const* candidate = plan.program_candidates; *candidate; ++candidate) {
    ::execve(*candidate, plan.argv, plan.envp);
    last_error = errno;
    switch (last_error) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
      case ESTALE:
      case ENOTDIR:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        return last_error;
    }
  }
  return denied ? EACCES : last_error;
}

int prepare_and_exec(const ChildPlan& plan) {
  if (const int error = install_streams(plan)) return error;
  if (plan.working_directory && ::chdir(plan.working_directory) != 0) return errno;
  if (const int error = restore_default_ignored_signals()) return error;
  if (const int error = run_pre_exec_actions(plan)) return error;
  return exec_program(plan);
}

// Without a report the parent would take the closed channel for a successful exec; a child
// that cannot report is a broken launch, so it aborts. The parent reads until the end of the
// pipe, so its end is open while this write happens.
[[noreturn]] void report_and_exit(int report_fd, int error) {
  const ChildReport report{error, kChildReportMarker};
  ssize_t sent;
  do {
    sent = ::write(report_fd, &report, sizeof report);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof report)) ::abort();
  ::_exit(1);
}

}  // namespace

void run_child(const ChildPlan& plan) noexcept {
  ::close(plan.tool_report_fd);
  report_and_exit(plan.report_fd, prepare_and_exec(plan));
}

}  // namespace zelvan
