// The loaded launcher: posix_spawnp one program with many arguments or many variables added to
// its environment, wait for it, exit with its status. It is the least any launcher has to do
// with that load, and so the floor for `exec` with many `--arg` or `--env`.
//
//   loaded_launcher PROGRAM [--arg WORD | --env KEY=VALUE]...
//   loaded_launcher --generate-args N PROGRAM
//   loaded_launcher --generate-env N PROGRAM
//
// The first form takes the load on its command line exactly as the tool does (`repeat
// --append-args` or `--append-env` generates it, so no shell sits on either side) and hands
// the words on where they lie. The generating forms build the same words inside, so that they
// show what receiving the command line costs on its own.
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

int usage() {
  std::fputs(
      "usage: loaded_launcher PROGRAM [--arg WORD | --env KEY=VALUE]...\n"
      "       loaded_launcher --generate-args N PROGRAM | --generate-env N PROGRAM\n",
      stderr);
  return 2;
}

struct Load {
  std::vector<std::string> generated;  // owns the words of the generating forms
  std::vector<char*> argv;
  std::vector<char*> envp;
};

void start_environment(Load& load) {
  for (char** entry = environ; *entry; ++entry) load.envp.push_back(*entry);
}

bool load_from_command_line(int argc, char** argv, Load& load) {
  load.argv.reserve(static_cast<size_t>(argc));
  load.argv.push_back(argv[1]);
  bool environment_started = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--arg") == 0) {
      load.argv.push_back(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--env") == 0) {
      if (!environment_started) start_environment(load);
      environment_started = true;
      load.envp.push_back(argv[i + 1]);
    } else {
      return false;
    }
  }
  if (argc % 2 != 0) return false;
  if (environment_started) load.envp.push_back(nullptr);
  return true;
}

bool generate(const char* option, const char* count_text, char* program, Load& load) {
  char* end = nullptr;
  const long count = std::strtol(count_text, &end, 10);
  if (count < 0 || end == count_text || *end != '\0') return false;
  const bool arguments = std::strcmp(option, "--generate-args") == 0;
  if (!arguments && std::strcmp(option, "--generate-env") != 0) return false;
  load.generated.reserve(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) {
    load.generated.push_back(arguments ? bench::generated_argument(i)
                                       : bench::generated_env_entry(i, count));
  }
  load.argv.push_back(program);
  if (!arguments) start_environment(load);
  for (std::string& word : load.generated)
    (arguments ? load.argv : load.envp).push_back(word.data());
  if (!arguments) load.envp.push_back(nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Load load;
  const bool generating = std::strncmp(argv[1], "--generate-", 11) == 0;
  if (generating ? argc != 4 || !generate(argv[1], argv[2], argv[3], load)
                 : !load_from_command_line(argc, argv, load)) {
    return usage();
  }
  load.argv.push_back(nullptr);
  char* const* envp = load.envp.empty() ? environ : load.envp.data();

  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, load.argv[0], nullptr, nullptr, load.argv.data(), envp);
  if (error != 0) {
    std::fprintf(stderr, "loaded_launcher: %s: %s\n", load.argv[0], std::strerror(error));
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
