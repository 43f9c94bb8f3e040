// The capture floor: reads all of standard input into one buffer on huge pages, then writes it
// all out to standard output. It holds a whole output before passing it on, as a capture does,
// and does nothing else with it (no check, no escaping).
//
//   writer ... | slurp
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

// Addresses set aside at once, so that the buffer never moves; only pages written cost memory.
constexpr size_t kReservation = size_t{64} << 30;
constexpr size_t kReadSize = 1 << 20;

bool write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  void* memory = ::mmap(nullptr, kReservation, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    std::perror("slurp: mmap");
    return 1;
  }
  (void)::madvise(memory, kReservation, MADV_HUGEPAGE);
  char* const buffer = static_cast<char*>(memory);
  size_t size = 0;
  while (size + kReadSize <= kReservation) {
    const ssize_t n = ::read(STDIN_FILENO, buffer + size, kReadSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("slurp: read");
      return 1;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  if (!write_all(buffer, size)) {
    std::perror("slurp: write");
    return 1;
  }
  return 0;
}
