// A process whose main thread ends with pthread_exit while another thread works on: its leader
// shows as a zombie in /proc/PID/stat although the process runs.
//   leader_exits
// Writes "r" on standard output once its SIGTERM handler is in place and the worker runs, then
// ends its main thread. SIGTERM makes the process exit with 42, the mark that the handler ran.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kHandlerRan = 42;

void* work(void*) {
  for (;;) ::pause();
}

}  // namespace

int main() {
  struct sigaction action {};
  action.sa_handler = [](int) { ::_exit(kHandlerRan); };
  ::sigaction(SIGTERM, &action, nullptr);
  pthread_t worker;
  if (::pthread_create(&worker, nullptr, work, nullptr) != 0) return 1;
  if (::write(1, "r", 1) != 1) return 1;
  ::pthread_exit(nullptr);
}
