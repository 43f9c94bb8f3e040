// Runs the tool's stack-overflow guard, then recurses until the stack runs out, on the main
// thread or (with the argument "thread") on a worker thread.
#include <pthread.h>

#include <cstring>

#include "sys/stack_guard.h"

namespace {

volatile int g_sink;
volatile bool g_keep_going = true;

int recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  g_sink = frame[0];
  if (!g_keep_going) return 0;
  return recurse(depth + 1) + frame[0];
}

void* overflow_on_worker(void*) {
  const zelvan::WorkerStackGuard guard;
  recurse(0);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  zelvan::guard_stack_of_current_thread();
  if (argc > 1 && std::strcmp(argv[1], "thread") == 0) {
    pthread_t thread;
    pthread_create(&thread, nullptr, overflow_on_worker, nullptr);
    pthread_join(thread, nullptr);
    return 0;
  }
  return recurse(0);
}
