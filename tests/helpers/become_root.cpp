// Installed set-user-id root by a test: takes the root identity for real (real, effective and
// saved user id), so that the unprivileged user who started it can no longer signal it. Writes
// its process id on standard output, then sleeps for the milliseconds given (default 30000).
// Exits with 77 when it could not become root (no set-user-id execution here).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "helpers/lib/child_io.h"

int main(int argc, char** argv) {
  if (::setresuid(0, 0, 0) != 0) return 77;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (!zelvan::helpers::write_all(1, pid)) return 78;
  zelvan::helpers::sleep_ms(argc > 1 ? std::atoll(argv[1]) : 30000);
  return 0;
}
