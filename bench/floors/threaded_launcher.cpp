// The threaded launcher: the bare launcher plus the threads that a capturing launcher with a time
// limit starts, and nothing else. The child's standard output and standard error go to pipes,
// each read to its end by a thread of its own into memory, and a third thread sleeps until the
// limit or until it is told to stop; the main thread waits for the child, then joins the readers
// and stops the timer. It is the floor for `exec` once its three threads are counted: what such
// a launcher costs beyond the bare one is the price of the threads on this machine.
//
//   threaded_launcher PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

struct Reader {
  int fd = -1;
  std::string bytes;
};

void* read_to_end(void* arg) {
  auto* reader = static_cast<Reader*>(arg);
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(reader->fd, buffer, sizeof buffer);
    if (n > 0) {
      reader->bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(reader->fd);
  return nullptr;
}

// Sleeps until the limit, or until the main thread closes its end of the channel.
void* sleep_until_limit(void* arg) {
  pollfd channel{*static_cast<int*>(arg), 0, 0};
  while (::poll(&channel, 1, 300 * 1000) < 0 && errno == EINTR) {
  }
  return nullptr;
}

bool start(pthread_t& thread, void* (*entry)(void*), void* arg) {
  return ::pthread_create(&thread, nullptr, entry, arg) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: threaded_launcher PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  int out[2], err[2], channel[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(channel, O_CLOEXEC) != 0) {
    std::perror("threaded_launcher: pipe2");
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
    std::fprintf(stderr, "threaded_launcher: %s: %s\n", argv[1], std::strerror(error));
    return 127;
  }
  Reader stdout_reader{out[0], {}};
  Reader stderr_reader{err[0], {}};
  pthread_t readers[2], timer;
  if (!start(readers[0], read_to_end, &stdout_reader) ||
      !start(readers[1], read_to_end, &stderr_reader) ||
      !start(timer, sleep_until_limit, &channel[1])) {
    std::fputs("threaded_launcher: cannot start a thread\n", stderr);
    return 126;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  ::pthread_join(readers[0], nullptr);
  ::pthread_join(readers[1], nullptr);
  ::close(channel[0]);
  ::pthread_detach(timer);
  // What was captured goes out, so that reading it is not optimised away.
  (void)!::write(1, stdout_reader.bytes.data(), stdout_reader.bytes.size());
  (void)!::write(2, stderr_reader.bytes.data(), stderr_reader.bytes.size());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
