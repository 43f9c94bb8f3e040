// The status floor: asks whether a process lives with kill(pid, 0) and prints the line the tool
// prints for it, nothing else. It is the least a status query has to do.
//
//   status_printer PID
#include <signal.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: status_printer PID\n", stderr);
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  // As the tool answers: alive when the signal call succeeds.
  const bool alive = ::kill(static_cast<pid_t>(pid), 0) == 0;
  std::printf("{\"alive\":%s,\"pid\":%ld}\n", alive ? "true" : "false", pid);
  return 0;
}
