// Runs one command a given number of times, one after the other, with its standard streams on
// the null device, and fails on the first run that does not exit with status 0. Timing a batch
// of calls this way measures the command, not the start-up of a shell loop around it.
//
//   repeat COUNT [--append-args N | --append-env N] PROGRAM [ARGUMENT...]
//
// --append-args N adds "--arg WORD" N times to the command, --append-env N "--env KEY=VALUE",
// with the words of the loaded launcher, generated once before the first run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generated_load.h"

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

long count_of(const char* text) {
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  return end == text || *end != '\0' ? -1 : count;
}

int usage() {
  std::fputs("usage: repeat COUNT [--append-args N | --append-env N] PROGRAM [ARGUMENT...]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc >= 3 ? count_of(argv[1]) : -1;
  if (count < 1) return usage();
  int first = 2;
  std::vector<std::string> words;
  const bool append_args = std::strcmp(argv[first], "--append-args") == 0;
  if (append_args || std::strcmp(argv[first], "--append-env") == 0) {
    const long load = argc >= 5 ? count_of(argv[first + 1]) : -1;
    if (load < 0) return usage();
    for (long i = 0; i < load; ++i) {
      words.push_back(append_args ? "--arg" : "--env");
      words.push_back(append_args ? bench::generated_argument(i)
                                  : bench::generated_env_entry(i, load));
    }
    first += 2;
  }
  std::vector<char*> command(argv + first, argv + argc);
  for (std::string& word : words) command.push_back(word.data());
  command.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (long i = 0; i < count; ++i) {
    if (!run_once(command.data(), actions)) return 1;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  return 0;
}
