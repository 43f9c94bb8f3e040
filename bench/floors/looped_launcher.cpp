// The looped launcher: the bare launcher plus the work that a capturing launcher with a time
// limit does, on one thread, and nothing else. The child's standard output and standard error go
// to non-blocking pipes; one poll over both and the child's pidfd, bounded by the limit, reads
// them into memory and sees the child end; then it writes one JSON-like line. It is the floor
// for `exec`: the same work in plain C, without the tool's parsing, checks and fallbacks.
//
//   looped_launcher PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr int kLimitMs = 300 * 1000;

// Reads what the pipe holds now; false once it has ended.
bool read_available(int fd, std::string& bytes) {
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: looped_launcher PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0 ||
      ::fcntl(out[1], F_SETFL, 0) != 0 || ::fcntl(err[1], F_SETFL, 0) != 0) {
    std::perror("looped_launcher: pipe2");
    return 126;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (error != 0) {
    std::fprintf(stderr, "looped_launcher: %s: %s\n", argv[1], std::strerror(error));
    return 127;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::string captured[2];
  pollfd entries[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
  int status = 0;
  bool ended = false;
  while (!ended || entries[0].fd >= 0 || entries[1].fd >= 0) {
    if (::poll(entries, 3, kLimitMs) < 0 && errno != EINTR) return 126;
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd >= 0 && entries[i].revents != 0 &&
          !read_available(entries[i].fd, captured[i])) {
        ::close(entries[i].fd);
        entries[i].fd = -1;
      }
    }
    // Without a pidfd (valgrind offers none), the child is waited for once its pipes end.
    const bool pipes_done = entries[0].fd < 0 && entries[1].fd < 0;
    if (!ended && (entries[2].revents != 0 || (pidfd < 0 && pipes_done))) {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended = true;
      if (pidfd >= 0) ::close(pidfd);
      entries[2].fd = -1;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // What was captured goes out, so that reading it is not optimised away.
  std::printf("{\"return_code\":%d,\"stderr\":\"%s\",\"stdout\":\"%s\"}\n", code,
              captured[1].c_str(), captured[0].c_str());
  return 0;
}
