/*
 * Repeats raw system calls until the whole job is done, and builds the /proc lookups on the same
 * pieces. The search for children takes each stat text from file_text, which drains its descriptor
 * through read_all. No state is kept between calls.
 */
#include "helpers/lib/child_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zelvan::helpers {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void write_all_or_exit(int fd, std::string_view bytes, int failure_status) {
  if (!write_all(fd, bytes)) std::_Exit(failure_status);
}

std::string read_all(int fd) {
  std::string all;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop like end of input does, so the caller gets whatever arrived before
    // it.
    if (n <= 0) return all;
    all.append(buffer, static_cast<size_t>(n));
  }
}

void sleep_ms(long long milliseconds) {
  // Split because nanosleep rejects a nanosecond part of a full second or more: 1500 becomes 1 s
  // and 500000000 ns.
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the unslept time in left, so each retry sleeps only the
  // remainder.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::optional<std::vector<int>> open_descriptors() {
  return descriptors_listed_in("/proc/self/fd");
}

std::optional<std::vector<int>> descriptors_listed_in(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<int> fds;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    // Without this, atoi would turn "." and ".." into descriptor 0.
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::string file_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text = read_all(fd);
  ::close(fd);
  return text;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    // Names that are not numbers, such as "self", convert to 0 and are skipped here.
    if (pid <= 0) continue;
    // The name in parentheses may hold anything, spaces and parentheses included.
    const std::string stat = file_text("/proc/" + std::string(entry->d_name) + "/stat");
    // Searching from the end copes with "12 (a) b) S 7", giving state S and parent 7. A process
    // that has vanished yields empty text and is skipped.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    int parent_of_entry = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent_of_entry) == 2 &&
        parent_of_entry == parent)
      children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

}  // namespace zelvan::helpers
