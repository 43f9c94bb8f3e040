// The bare launcher: posix_spawnp one program with the caller's streams, wait for it, exit with
// its status. It is the least any launcher has to do, and so the floor for `exec`.
//
//   bare_launcher PROGRAM [ARGUMENT...]
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bare_launcher PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ);
  if (error != 0) {
    std::fprintf(stderr, "bare_launcher: %s: %s\n", argv[1], std::strerror(error));
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
