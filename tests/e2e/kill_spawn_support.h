#pragma once

// Process plumbing shared by the kill and spawn end-to-end tests: runs of the tool inside a
// process group of the test's own and sentinels that show whether a group was signalled.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {

// The wait status of a child, once it has ended.
inline int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A child that waits for signals forever, with default dispositions.
inline pid_t fork_pausing_child() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

// A pausing child that leads a process group of its own; its death shows that a signal
// reached the group.
inline pid_t start_group_sentinel() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (;;) ::pause();
  }
  // Both sides set the group, so that it exists whichever runs first.
  ::setpgid(pid, pid);
  return pid;
}

// True when `pid` has not ended within `milliseconds`: a bound for a negative check, woken at
// once by the process's end.
inline bool still_running_after(pid_t pid, int milliseconds) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  pollfd entry{pidfd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&entry, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  ::close(pidfd);
  return ready == 0;
}

// Runs the tool as a member of process group `group`, with empty input and its standard
// streams only.
inline ToolRun run_tool_in_group(pid_t group, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"zelvan-proc"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  const std::string program = tool_path();
  const ChildRun child = run_in_child([&] {
    ::setpgid(0, group);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    ::close_range(3, ~0U, 0);
    ::execv(program.c_str(), pointers.data());
    return 127;
  });
  ToolRun run;
  run.pid = child.pid;
  run.out = child.out;
  run.err = child.err;
  run.hung = child.hung;
  if (WIFEXITED(child.status)) run.exit_status = WEXITSTATUS(child.status);
  if (WIFSIGNALED(child.status)) run.signal = WTERMSIG(child.status);
  return run;
}

}  // namespace zelvan::testing
