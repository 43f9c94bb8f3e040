// Runs one command a given number of times, one after the other, with its standard streams on
// the null device, and fails on the first run that does not exit with status 0. Timing a batch
// of calls this way measures the command, not the start-up of a shell loop around it.
//
//   repeat COUNT PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

bool run_once(char** command, const posix_spawn_file_actions_t& actions) {
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, command[0], &actions, nullptr, command, environ);
  if (error != 0) {
    std::fprintf(stderr, "repeat: %s: %s\n", command[0], std::strerror(error));
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "repeat: %s ended with wait status %d\n", command[0], status);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long count = argc >= 3 ? std::strtol(argv[1], &end, 10) : -1;
  if (count < 1 || end == nullptr || *end != '\0') {
    std::fputs("usage: repeat COUNT PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (long i = 0; i < count; ++i) {
    if (!run_once(argv + 2, actions)) return 1;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  return 0;
}
