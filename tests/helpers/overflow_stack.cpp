// Runs the tool's stack-overflow guard, then recurses until the stack runs out. With the arguments
// "main-limit KIB" it first starts itself again with a soft stack limit of KIB KiB, so that the
// guard meets that limit from the start.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "main-limit") == 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0) return 3;
    limit.rlim_cur = static_cast<rlim_t>(std::strtoul(argv[2], nullptr, 10)) * 1024;
    if (::setrlimit(RLIMIT_STACK, &limit) != 0) return 3;
    char* again[] = {argv[0], const_cast<char*>("main"), nullptr};
    ::execv("/proc/self/exe", again);
    return 3;
  }
  zelvan::guard_stack_of_main_thread();
  return recurse(0);
}
