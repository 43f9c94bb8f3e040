// Runs a program as a child subreaper that reaps at once, like a container's init should:
// processes that the program leaves behind (those started with spawn) come back to it when
// their parent exits, and are reaped as soon as they end. When the program ends, whatever it
// left running is killed and reaped, and its exit status (or 128 + its signal) is returned.
//   reaping_parent PROGRAM [ARG...]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "helpers/lib/child_io.h"

namespace {

int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Kills the processes whose parent we are (adopted ones included, which waitpid cannot name
// before they end).
void kill_children() {
  for (const pid_t child : zelvan::helpers::children_of(::getpid())) ::kill(child, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 125;
  // Being the program's parent is this helper's purpose: it forks for itself, and helper
  // programs do not link the tests' support (run_in_child).
  const pid_t program = ::fork();
  if (program < 0) return 125;
  if (program == 0) {
    ::execvp(argv[1], argv + 1);
    std::_Exit(127);
  }
  int program_status = 0;
  for (;;) {
    int wait_status = 0;
    const pid_t ended = ::waitpid(-1, &wait_status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return 125;
    if (ended == program) {
      program_status = status_of(wait_status);
      break;
    }
  }
  // Killed processes may leave children of their own, which then come back to us too.
  for (;;) {
    kill_children();
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) break;
  }
  return program_status;
}
