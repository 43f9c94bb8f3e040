// Installed set-user-id root by a test: takes the root identity for real (real, effective and
// saved user id), so that the unprivileged user who started it can no longer signal it. Writes
// its process id on standard output, then sleeps for the milliseconds given (default 30000).
// Exits with 77 when it could not become root (no set-user-id execution here).
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (::setresuid(0, 0, 0) != 0) return 77;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::write(1, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) return 78;
  const long long ms = argc > 1 ? std::atoll(argv[1]) : 30000;
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0) {
  }
  return 0;
}
