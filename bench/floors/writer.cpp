// The text writer: writes a given number of bytes of log-like text to standard output and/or
// standard error, as fast as the pipes take it. It is the floor of the capture benchmark and the
// child whose output the capture check compares against.
//
//   writer [--stdout BYTES] [--stderr BYTES] [--invalid | --binary ff|random] [--forever]
//
// The text comes in 1 MiB blocks of lines. Each block starts with a header line carrying its
// number, so a lost, doubled or reordered piece of a capture cannot match by accident. The lines
// mix plain ASCII with what a renderer must handle: line feeds and tabs, quotes, backslashes,
// terminal escape bytes and multi-byte characters. With --invalid, ill-formed UTF-8 sequences are
// mixed in too. Every block ends on a character boundary, and a final partial block is cut only
// inside ASCII, so valid text stays valid at any size.
//
// With --binary, the blocks hold bytes that are no text at all instead: every byte 0xFF, or
// pseudo-random bytes (the same for every run), on standard output only. With --forever they go
// on until a write fails, as from a flooding child.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "random_block.h"

namespace {

constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kHeaderDigits = 10;
constexpr std::string_view kHeaderPrefix = "block ";

struct Options {
  uint64_t stdout_bytes = 0;
  uint64_t stderr_bytes = 0;
  bool invalid = false;
  std::string_view binary;  // "", "ff" or "random"
  bool forever = false;
};

[[noreturn]] void usage_error(const char* why) {
  std::fprintf(stderr,
               "writer: %s\nusage: writer [--stdout BYTES] [--stderr BYTES] [--invalid | --binary "
               "ff|random] "
               "[--forever]\n",
               why);
  std::exit(2);
}

uint64_t parse_size(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') usage_error("a size must be a decimal byte count");
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--invalid") {
      options.invalid = true;
    } else if (word == "--forever") {
      options.forever = true;
    } else if (word == "--binary" && i + 1 < argc) {
      options.binary = argv[++i];
      if (options.binary != "ff" && options.binary != "random")
        usage_error("--binary takes ff or random");
    } else if ((word == "--stdout" || word == "--stderr") && i + 1 < argc) {
      (word == "--stdout" ? options.stdout_bytes : options.stderr_bytes) = parse_size(argv[++i]);
    } else {
      usage_error("unknown or incomplete option");
    }
  }
  return options;
}

// Line `n` of a block: mostly plain text, every 8th line with multi-byte characters and a tab,
// every 32nd with a coloured word, quotes and a backslash; with `invalid`, every 16th line carries
// a stray byte, a truncated sequence, an overlong form and an encoded surrogate.
std::string block_line(unsigned n, bool invalid) {
  char number[16];
  std::snprintf(number, sizeof number, "%06u", n);
  std::string line = std::string("line ") + number + " the quick brown fox jumps over the lazy dog";
  if (n % 8 == 3) line += "\tna\xC3\xAFve caf\xC3\xA9 \xE2\x82\xAC 42 \xF0\x9F\x98\x80";
  if (n % 32 == 17) line += " \x1B[32mok\x1B[0m \"quoted\" C:\\path\\to";
  if (invalid && n % 16 == 9) line += " \xFF \xE2\x82 \xC0\xAF \xED\xA0\x80 \xF0\x90\x80";
  line += '\n';
  return line;
}

// One block of lines, padded with spaces and a final line feed to exactly kBlockSize bytes.
std::string make_block(bool invalid) {
  std::string block = std::string(kHeaderPrefix) + std::string(kHeaderDigits, '0') + "\n";
  for (unsigned n = 0;; ++n) {
    const std::string line = block_line(n, invalid);
    if (block.size() + line.size() + 1 > kBlockSize) break;
    block += line;
  }
  block.append(kBlockSize - 1 - block.size(), ' ');
  block += '\n';
  return block;
}

std::string make_binary_block(std::string_view kind) {
  return kind == "random" ? random_block(kBlockSize) : std::string(kBlockSize, '\xFF');
}

void stamp_block_number(std::string& block, uint64_t number) {
  char* digits = block.data() + kHeaderPrefix.size();
  for (size_t i = kHeaderDigits; i-- > 0; number /= 10)
    digits[i] = static_cast<char>('0' + number % 10);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// One stream's progress: how many bytes are still due and which block comes next.
struct Stream {
  int fd;
  uint64_t remaining;
  uint64_t next_block = 0;
};

// Writes the next block (or the final partial one) of `stream`. A partial block is the start of
// a block with its tail beyond the header turned into ASCII, so no character is cut in two.
bool write_next_piece(Stream& stream, std::string& block, std::string& partial) {
  stamp_block_number(block, stream.next_block++);
  if (stream.remaining >= kBlockSize) {
    stream.remaining -= kBlockSize;
    return write_all(stream.fd, block.data(), block.size());
  }
  const size_t size = static_cast<size_t>(stream.remaining);
  partial.assign(block, 0, size);
  for (size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(partial[i]) >= 0x80) partial[i] = '.';
  if (size > 0) partial.back() = '\n';
  stream.remaining = 0;
  return write_all(stream.fd, partial.data(), partial.size());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (!options.binary.empty()) {
    const std::string block = make_binary_block(options.binary);
    if (options.forever) {
      while (write_all(STDOUT_FILENO, block.data(), block.size())) {
      }
      return 0;
    }
    for (uint64_t left = options.stdout_bytes; left > 0;) {
      const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
      if (!write_all(STDOUT_FILENO, block.data(), n)) return 1;
      left -= n;
    }
    return 0;
  }
  std::string block = make_block(options.invalid);
  std::string partial;
  Stream streams[2] = {{STDOUT_FILENO, options.stdout_bytes},
                       {STDERR_FILENO, options.stderr_bytes}};
  // The streams take turns block by block, so a reader that drains only one of them stalls the
  // writer, as a real child would.
  while (streams[0].remaining > 0 || streams[1].remaining > 0) {
    for (Stream& stream : streams) {
      if (stream.remaining > 0 && !write_next_piece(stream, block, partial)) return 1;
    }
  }
  return 0;
}
