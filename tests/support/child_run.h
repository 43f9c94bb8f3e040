#pragma once

// Running code of the test in a forked child and collecting what it did: the one place where
// tests fork a child whose output and end they look at. Also the children that only wait to be
// signalled, and how a test watches and reaps them.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "sys/unique_fd.h"

namespace zelvan::testing {

// A forked child whose standard output and error are pipes that the test reads.
struct StartedChild {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

// How a forked child ended and what it wrote.
struct ChildRun {
  pid_t pid = -1;
  int status = 0;  // the wait status
  std::string out;
  std::string err;
  bool hung = false;  // killed when the hang guard passed

  bool exited_with(int code) const;
  bool killed_by(int signal_number) const;
};

// Forks a child that runs `body` with its standard output and error on pipes (standard input
// and every other descriptor as the test has them) and exits with what `body` returns; `body`
// may exec instead. An exception that leaves `body` ends the child with status 255.
StartedChild start_in_child(const std::function<int()>& body);

// Reads the child's standard output and error to their end and reaps it. A child still running
// when `hang_guard` has passed is killed, and the run marked as hung.
ChildRun collect_child(StartedChild child,
                       std::chrono::milliseconds hang_guard = std::chrono::minutes(2));

// The wait status of child `pid`, once it has ended.
int reap(pid_t pid);

// A child that waits for signals forever, with default dispositions, for the test to end.
pid_t fork_pausing_child();

// Makes `id` the next process id that this PID namespace hands out (through ns_last_pid, which
// needs root inside the namespace); false when it cannot be set.
bool hand_out_next(pid_t id);

// A child that has exited with `code` and is left unreaped: a zombie until the test reaps it.
pid_t fork_zombie(int code = 0);

// True when `pid` has not ended within `wait`: a bound for a negative check, woken at once by
// the process's end. False too when the process cannot be watched.
bool still_running_after(pid_t pid, std::chrono::milliseconds wait);

// start_in_child and collect_child in one.
ChildRun run_in_child(const std::function<int()>& body,
                      std::chrono::milliseconds hang_guard = std::chrono::minutes(2));

}  // namespace zelvan::testing
