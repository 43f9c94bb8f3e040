// A child for fault and load tests, driven by its first argument:
//   args ...                 each further argument on its own line, as received
//   pattern SEED BYTES       pattern_text(SEED*2) on stdout and pattern_text(SEED*2+1) on stderr,
//                            BYTES each, written interleaved in small pieces
//   close-stdout TEXT        writes TEXT to stdout, closes it, writes TEXT to stderr, exits 0
//   die-mid-write BYTES      writes BYTES to stdout, then kills itself with SIGKILL
//   big BYTES                writes BYTES of 'x' to stdout in large pieces
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/lib/child_io.h"
#include "support/pattern.h"

namespace {

void write_fully(int fd, const char* data, size_t size) {
  zelvan::helpers::write_all_or_exit(fd, std::string_view(data, size), 3);
}

int interleave_patterns(unsigned long seed, size_t bytes) {
  const std::string out = zelvan::testing::pattern_text(seed * 2, bytes);
  const std::string err = zelvan::testing::pattern_text(seed * 2 + 1, bytes);
  for (size_t at = 0; at < bytes; at += 4096) {
    const size_t n = std::min<size_t>(4096, bytes - at);
    write_fully(1, out.data() + at, n);
    write_fully(2, err.data() + at, n);
  }
  return 0;
}

int write_big(size_t bytes) {
  const std::vector<char> block(1 << 20, 'x');
  while (bytes > 0) {
    const size_t n = std::min(bytes, block.size());
    write_fully(1, block.data(), n);
    bytes -= n;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) {
      write_fully(1, argv[i], std::strlen(argv[i]));
      write_fully(1, "\n", 1);
    }
    return 0;
  }
  if (mode == "pattern" && argc == 4)
    return interleave_patterns(std::strtoul(argv[2], nullptr, 10),
                               std::strtoul(argv[3], nullptr, 10));
  if (mode == "close-stdout" && argc == 3) {
    write_fully(1, argv[2], std::strlen(argv[2]));
    ::close(1);
    write_fully(2, argv[2], std::strlen(argv[2]));
    return 0;
  }
  if (mode == "die-mid-write" && argc == 3) {
    const std::string text(std::strtoul(argv[2], nullptr, 10), 'y');
    write_fully(1, text.data(), text.size());
    ::kill(::getpid(), SIGKILL);
  }
  if (mode == "big" && argc == 3) return write_big(std::strtoull(argv[2], nullptr, 10));
  return 2;
}
