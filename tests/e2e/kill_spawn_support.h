#pragma once

// Process plumbing shared by the kill and spawn end-to-end tests: runs of the tool inside a
// process group of the test's own and sentinels that show whether a group was signalled.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helpers/lib/child_io.h"
#include "support/child_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {

// A child that ignores SIGTERM, once it does.
inline pid_t start_sigterm_ignoring_child() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = start_in_child([&] {
                      ::signal(SIGTERM, SIG_IGN);
                      (void)!::write(ready[1], "r", 1);
                      for (;;) ::pause();
                      return 0;
                    }).pid;
  ::close(ready[1]);
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return pid;
}

// The exit code of a stopped child's SIGTERM handler: the mark that the handler ran.
inline constexpr int kHandlerRan = 42;

// A child with a SIGTERM handler, stopped by `stop_signal`. It leads a process group of its own,
// whose parent (this test) is outside it, so that the system does not discard SIGTSTP as it does
// in an orphaned group.
inline pid_t start_stopped_child(int stop_signal) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = start_in_child([&] {
                      ::setpgid(0, 0);
                      ::signal(SIGTERM, [](int) { ::_exit(kHandlerRan); });
                      (void)!::write(ready[1], "r", 1);
                      for (;;) ::pause();
                      return 0;
                    }).pid;
  ::close(ready[1]);
  char byte;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  siginfo_t info{};
  if (!started || ::kill(pid, stop_signal) != 0 ||
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT) != 0)
    ADD_FAILURE() << "the child could not be stopped";
  return pid;
}

// The exit code of the leader_exits helper's SIGTERM handler.
inline constexpr int kLeaderExitsHandlerRan = 42;

// The leader_exits helper, once its main thread has ended while its worker goes on: its leader
// shows as a zombie although the process runs.
inline pid_t start_leader_exits() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const std::string program = helper_path("leader_exits");
  // A raw fork: the target is ended by the kill under test and then reaped by the test, which
  // needs it unreaped until then, where run_in_child would wait for it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ready[1], 1);
    ::execl(program.c_str(), "leader_exits", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!started) ADD_FAILURE() << "leader_exits did not start";
  // The main thread ends right after its mark: wait (bounded) for its zombie state.
  for (int look = 0; look < 500; ++look) {
    const std::string stat = helpers::file_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") == 0) return pid;
    helpers::sleep_ms(10);
  }
  ADD_FAILURE() << "the main thread of leader_exits did not end";
  return pid;
}

// A pausing child that leads a process group of its own; its death shows that a signal
// reached the group.
inline pid_t start_group_sentinel() {
  const pid_t pid = start_in_child([] {
                      ::setpgid(0, 0);
                      for (;;) ::pause();
                      return 0;
                    }).pid;
  // Both sides set the group, so that it exists whichever runs first.
  ::setpgid(pid, pid);
  return pid;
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
  return tool_run_of(run_in_child([&] {
    ::setpgid(0, group);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    ::close_range(3, ~0U, 0);
    ::execv(program.c_str(), pointers.data());
    return 127;
  }));
}

}  // namespace zelvan::testing
