/*
 * Forks children that run test code, gathers what they write and reaps them. start_in_child puts
 * the child's output on two pipes; collect_child drains both, waits for the process to end and
 * only then takes its status, so the process id stays valid for a kill until that point. The other
 * functions make children for signal tests and watch them through a pidfd, which tells of an end
 * without reaping. A pipe or fork that fails aborts the test process.
 */
#include "support/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "sys/child_end.h"

namespace zelvan::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct TestPipe {
  UniqueFd read;
  UniqueFd write;
};

TestPipe make_pipe_or_abort() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

[[noreturn]] void run_body_and_exit(const std::function<int()>& body) {
  // The code stays 255 when `body` throws. _exit skips exit handlers and stdio buffers inherited
  // from the test process, so `body` must flush its own stdio output.
  int code = 255;
  try {
    code = body();
  } catch (...) {
  }
  ::_exit(code);
}

// Reads both streams until both have ended or `deadline` has passed; false in the latter case.
bool read_to_end(StartedChild& child, ChildRun& run, Clock::time_point deadline) {
  UniqueFd* sources[2] = {&child.out, &child.err};
  std::string* sinks[2] = {&run.out, &run.err};
  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other, full one.
  while (child.out.valid() || child.err.valid()) {
    // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included, because only a read returning 0 shows the
      // end. After an interrupted poll no event is set and the loop works out the time left anew.
      if (!sources[i]->valid() || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(sources[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->reset();
      }
    }
  }
  return true;
}

// False when `pid` is still running at `deadline`; true once it has ended, or when it cannot be
// watched (the wait that follows is then unbounded).
bool ends_by(pid_t pid, Clock::time_point deadline) {
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) return true;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{pidfd.get(), POLLIN, 0};
    // A negative timeout would make poll wait forever; with 0 it still looks once, even after the
    // deadline.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready == 0) return false;
    if (ready > 0 || errno != EINTR) return true;
  }
}

}  // namespace

bool ChildRun::exited_with(int code) const {
  const ChildEnd end = ChildEnd::from_wait_status(status);
  return !hung && end.exited() && end.exit_code() == code;
}

bool ChildRun::killed_by(int signal_number) const {
  const ChildEnd end = ChildEnd::from_wait_status(status);
  // A run that the hang guard killed does not count as killed by SIGKILL here.
  return !hung && end.signalled() && end.signal() == signal_number;
}

StartedChild start_in_child(const std::function<int()>& body) {
  TestPipe out = make_pipe_or_abort();
  TestPipe err = make_pipe_or_abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The copies on 1 and 2 stay open across an exec; the pipes' own descriptors do not.
    ::dup2(out.write.get(), STDOUT_FILENO);
    ::dup2(err.write.get(), STDERR_FILENO);
    run_body_and_exit(body);
  }
  // Only the read ends are handed on: a write end kept open in the test process would keep
  // read_to_end from seeing the end.
  return {pid, std::move(out.read), std::move(err.read)};
}

ChildRun collect_child(StartedChild child, std::chrono::milliseconds hang_guard) {
  ChildRun run;
  run.pid = child.pid;
  // One deadline covers reading and ending: with a guard of 120 s, 90 s of reading leave 30 s for
  // the exit.
  const Clock::time_point deadline = Clock::now() + hang_guard;
  // A child may close its streams and still go on running.
  if (!read_to_end(child, run, deadline) || !ends_by(child.pid, deadline)) {
    run.hung = true;
    ::kill(child.pid, SIGKILL);
  }
  child.out.reset();
  child.err.reset();
  run.status = reap(child.pid);
  return run;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

pid_t fork_pausing_child() {
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // pause returns after a handled signal, hence the loop.
    for (;;) ::pause();
  }
  return pid;
}

pid_t fork_zombie(int code) {
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) ::_exit(code);
  // Waits for the end without reaping it.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) std::abort();
  }
  return pid;
}

bool still_running_after(pid_t pid, std::chrono::milliseconds wait) {
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) return false;
  pollfd entry{pidfd.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&entry, 1, static_cast<int>(wait.count()))) < 0 && errno == EINTR) {
  }
  // Only a timeout, 0, means still running; an error from poll gives false.
  return ready == 0;
}

ChildRun run_in_child(const std::function<int()>& body, std::chrono::milliseconds hang_guard) {
  return collect_child(start_in_child(body), hang_guard);
}

bool hand_out_next(pid_t id) {
  // The kernel goes on from the last id given out, so 500 needs "499" here. Another fork in the
  // namespace before the test's own would take the number.
  const std::string before = std::to_string(id - 1);
  const int last_pid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (last_pid < 0) return false;
  const bool set =
      ::write(last_pid, before.data(), before.size()) == static_cast<ssize_t>(before.size());
  ::close(last_pid);
  return set;
}

}  // namespace zelvan::testing
