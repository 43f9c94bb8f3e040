// A child for the spawn tests. Its first argument names what it does:
//   hold          waits for a signal forever
//   both          writes to standard output and standard error in turn, then lists its open
//                 descriptors on standard output
//   stdin         tells whether standard input is a pipe and copies it to standard output
//   touch PATH    creates PATH
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "helpers/lib/child_io.h"

namespace {

void put(int fd, const std::string& text) { zelvan::helpers::write_all_or_exit(fd, text, 3); }

std::string open_descriptors() {
  const auto fds = zelvan::helpers::open_descriptors();
  if (!fds) return "?";
  std::string list;
  for (const int fd : *fds) list.append(list.empty() ? "" : " ").append(std::to_string(fd));
  return list;
}

int both() {
  put(1, "out 1\n");
  put(2, "err 1\n");
  put(1, "out 2\n");
  put(1, "fds " + open_descriptors() + "\n");
  return 0;
}

int copy_stdin() {
  struct stat info {};
  if (::fstat(0, &info) != 0) return 3;
  put(1, S_ISFIFO(info.st_mode) ? "pipe:" : "not a pipe:");
  put(1, zelvan::helpers::read_all(0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold") {
    for (;;) ::pause();
  }
  if (mode == "both") return both();
  if (mode == "stdin") return copy_stdin();
  if (mode == "touch" && argc > 2) {
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd < 0 ? 3 : 0;
  }
  return 2;
}
