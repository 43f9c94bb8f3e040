// Reports what it was started with, one item a line, on standard output:
//   arg <index> <bytes>        every argument, argument 0 included
//   env <entry>                the environment block in its order
//   cwd <path>
//   fd <n> <kind>              every open descriptor (kind: chr, fifo, reg, sock, dir, other)
//   sigpipe default|ignored|handled
//   sigxfsz default|ignored|handled
//   blocked <n>                every blocked signal number
//   stdin <bytes>              everything read from standard input
// and "probe stderr" on standard error.
// With the single argument "flood" it writes to standard output until a write fails instead,
// then exits with status 3.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "helpers/lib/child_io.h"

extern char** environ;

namespace {

const char* kind_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "other";
  if (S_ISCHR(st.st_mode)) return "chr";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISREG(st.st_mode)) return "reg";
  if (S_ISSOCK(st.st_mode)) return "sock";
  if (S_ISDIR(st.st_mode)) return "dir";
  return "other";
}

const char* disposition_of(int signal_number) {
  struct sigaction action;
  if (::sigaction(signal_number, nullptr, &action) != 0) std::exit(71);
  if (action.sa_handler == SIG_DFL) return "default";
  if (action.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

int flood() {
  static const char chunk[4096] = {};
  while (::write(1, chunk, sizeof chunk) >= 0) {
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "flood") == 0) return flood();

  // Taken before stdio opens anything.
  const std::optional<std::vector<int>> fds = zelvan::helpers::open_descriptors();
  if (!fds) return 70;
  std::string report;
  for (int i = 0; i < argc; ++i) report += "arg " + std::to_string(i) + " " + argv[i] + "\n";
  for (char** entry = environ; *entry; ++entry) report += std::string("env ") + *entry + "\n";
  char cwd[PATH_MAX];
  report += std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int fd : *fds) report += "fd " + std::to_string(fd) + " " + kind_of(fd) + "\n";
  report += std::string("sigpipe ") + disposition_of(SIGPIPE) + "\n";
  report += std::string("sigxfsz ") + disposition_of(SIGXFSZ) + "\n";
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (::sigismember(&mask, signal) == 1) report += "blocked " + std::to_string(signal) + "\n";
  }
  report += "stdin " + zelvan::helpers::read_all(0) + "\n";

  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputs("probe stderr\n", stderr);
  return std::fflush(stdout) == 0 ? 0 : 72;
}
