#include "text/byte_scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace zelvan {
namespace {

// Bytes placed so that the last one ends a page and the next page cannot be read: a scan that
// looks past the end of what it was given faults instead of passing by chance.
class BytesBeforeAGuardPage {
 public:
  BytesBeforeAGuardPage() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* map =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(map);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
  }
  ~BytesBeforeAGuardPage() { munmap(base_, 2 * page_); }
  BytesBeforeAGuardPage(const BytesBeforeAGuardPage&) = delete;
  BytesBeforeAGuardPage& operator=(const BytesBeforeAGuardPage&) = delete;

  // Room for `size` bytes (at most a page) that end where the readable memory ends.
  char* place(size_t size) { return base_ + page_ - size; }

 private:
  size_t page_;
  char* base_ = nullptr;
};

struct Scan {
  const char* name;
  size_t (*run_end)(const char*, size_t, size_t);
  bool (*stops_at)(unsigned char);
};

const Scan kScans[] = {
    {"unescaped", byte_scan::unescaped_run_end,
     [](unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }},
    {"ascii", byte_scan::ascii_run_end, [](unsigned char byte) { return byte >= 0x80; }},
};

size_t reference_run_end(const Scan& scan, const char* data, size_t size, size_t at) {
  while (at < size && !scan.stops_at(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

TEST(ByteScan, RunsEndAtTheFirstStopByteFromAnyStartAndNeverReadPastTheEnd) {
  // Lengths and places that reach the block, sixteen-byte, word and single-byte stages; fillers
  // on both sides of 0x80, so that no byte is misread through a signed comparison.
  BytesBeforeAGuardPage memory;
  for (const Scan& scan : kScans) {
    for (const char filler : {'x', '\xA9', ' '}) {
      for (const size_t size : {size_t{0}, size_t{7}, size_t{15}, size_t{63}, size_t{200}}) {
        char* data = memory.place(size);
        for (int value = 0; value < 256; ++value) {
          for (size_t place = 0; place < size; ++place) {
            std::memset(data, filler, size);
            data[place] = static_cast<char>(value);
            for (const size_t from : {size_t{0}, size_t{1}, place, size}) {
              if (from > size) continue;
              ASSERT_EQ(scan.run_end(data, size, from), reference_run_end(scan, data, size, from))
                  << scan.name << ": byte " << value << " at " << place << " of " << size
                  << " from " << from << " among " << int{static_cast<unsigned char>(filler)};
            }
          }
        }
        std::memset(data, filler, size);
        ASSERT_EQ(scan.run_end(data, size, 0), reference_run_end(scan, data, size, 0))
            << scan.name << ": no chosen byte in " << size;
      }
    }
  }
}

}  // namespace
}  // namespace zelvan
