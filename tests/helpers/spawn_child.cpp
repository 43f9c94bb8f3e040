// A child for the spawn tests. Its first argument names what it does:
//   hold          waits for a signal forever
//   both          writes to standard output and standard error in turn, then lists its open
//                 descriptors on standard output
//   stdin         tells whether standard input is a pipe and copies it to standard output
//   touch PATH    creates PATH
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void put(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(3);
    done += static_cast<size_t>(n);
  }
}

std::string open_descriptors() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "?";
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
    list.append(list.empty() ? "" : " ").append(entry->d_name);
  }
  ::closedir(dir);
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
  char buffer[65536];
  for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) put(1, std::string(buffer, n));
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
