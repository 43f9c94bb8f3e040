// Runs the tool's stack-overflow guard, then recurses until the stack runs out, on the main
// thread or (with the argument "thread") on one of the tool's worker threads.
#include <cstring>

#include "sys/stack_guard.h"
#include "sys/worker_thread.h"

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

}  // namespace

int main(int argc, char** argv) {
  zelvan::guard_stack_of_main_thread();
  if (argc > 1 && std::strcmp(argv[1], "thread") == 0) {
    zelvan::WorkerThread worker([] { recurse(0); });
    worker.join();
    return 0;
  }
  return recurse(0);
}
