#include "sys/mapped_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace zelvan {
namespace {

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(MappedBuffer, GrowingKeepsTheContent) {
  MappedBuffer buffer;
  EXPECT_EQ(buffer.view(), "");
  std::string expected;
  // From below a page to past the size where huge pages are asked for.
  for (const size_t capacity : {size_t{1}, size_t{5000}, size_t{3} << 20, size_t{9} << 20}) {
    ASSERT_TRUE(buffer.reserve(capacity).ok());
    ASSERT_GE(buffer.capacity(), capacity);
    const std::string more = pattern(capacity - buffer.size());
    std::copy(more.begin(), more.end(), buffer.data() + buffer.size());
    buffer.resize(capacity);
    expected += more;
    EXPECT_TRUE(buffer.view() == expected) << capacity;
  }
  // Asking for less than there is changes nothing.
  const char* before = buffer.data();
  ASSERT_TRUE(buffer.reserve(10).ok());
  EXPECT_EQ(buffer.data(), before);
  EXPECT_TRUE(buffer.view() == expected);
}

TEST(MappedBuffer, MovingHandsOverTheOneMapping) {
  MappedBuffer first;
  ASSERT_TRUE(first.reserve(100).ok());
  std::copy_n("held", 4, first.data());
  first.resize(4);
  MappedBuffer second(std::move(first));
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(first.capacity(), 0u);
  EXPECT_EQ(second.view(), "held");
  MappedBuffer third;
  ASSERT_TRUE(third.reserve(100).ok());
  third = std::move(second);
  EXPECT_EQ(second.data(), nullptr);
  EXPECT_EQ(third.view(), "held");
}

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t low = 0;
    uintptr_t high = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> low >> dash >> high && dash == '-') inside = low <= at && at < high;
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

// A buffer known to grow large asks for huge pages before its first byte is written, so that
// its first MiB does not stay on ordinary pages; a small one does not, since a huge page would
// be zeroed whole for it. "hg" marks the advice.
TEST(MappedBuffer, HugePagesAreAskedForFromTheFirstByteOnlyWhereWanted) {
  MappedBuffer small;
  ASSERT_TRUE(small.reserve(256 * 1024).ok());
  EXPECT_EQ(mapping_flags(small.data()).find(" hg"), std::string::npos)
      << mapping_flags(small.data());
  MappedBuffer large;
  large.prefer_huge_pages();
  ASSERT_TRUE(large.reserve(256 * 1024).ok());
  EXPECT_NE(mapping_flags(large.data()).find(" hg"), std::string::npos)
      << mapping_flags(large.data());
  // A buffer that grows past a few MiB asks for them too, and keeps its content.
  std::copy_n("grown", 5, small.data());
  small.resize(5);
  ASSERT_TRUE(small.reserve(8 << 20).ok());
  EXPECT_NE(mapping_flags(small.data()).find(" hg"), std::string::npos)
      << mapping_flags(small.data());
  EXPECT_EQ(small.view(), "grown");
}

// Sizes past what the address space holds, those past the largest size included, where rounding
// up to whole pages or adding room to grow would wrap around to a small size.
TEST(MappedBuffer, AnImpossibleSizeIsAnErrorAndLeavesTheBufferAsItWas) {
  constexpr size_t kLargest = std::numeric_limits<size_t>::max();
  // Half of a 64-bit address space is more than any system maps; half of a 32-bit one a 32-bit
  // program may well get (on a 64-bit kernel), so there the size stays next to the largest.
  constexpr size_t kOverHalf = sizeof(size_t) >= 8 ? kLargest / 2 + 1 : kLargest - 8192;
  for (const size_t impossible : {kLargest, kLargest - 4096, kOverHalf}) {
    MappedBuffer buffer;
    ASSERT_TRUE(buffer.reserve(10).ok());
    std::copy_n("kept", 4, buffer.data());
    buffer.resize(4);
    const size_t capacity = buffer.capacity();
    const Expected<void> grown = buffer.reserve(impossible);
    ASSERT_FALSE(grown.ok()) << impossible;
    // More than the address space: the system says EINVAL or ENOMEM.
    const int code = grown.error().code();
    EXPECT_TRUE(code == EINVAL || code == ENOMEM) << code;
    EXPECT_EQ(buffer.capacity(), capacity);
    EXPECT_EQ(buffer.view(), "kept");
  }
}

// The size of the mapping that holds `address`, from /proc/self/maps; 0 when none does.
size_t mapping_size(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    uintptr_t low = 0;
    uintptr_t high = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> low >> dash >> high && dash == '-' && low <= at && at < high)
      return high - low;
  }
  return 0;
}

// An emulator keeps books on every page of the addresses a process maps, so a buffer takes
// addresses in proportion to what it holds. Growth within its room costs no system call, and a
// buffer that keeps growing moves only every few doublings, keeping its content.
TEST(MappedBuffer, TakesAddressesInProportionToWhatItHoldsAndMovesRarely) {
  constexpr size_t kMiB = size_t{1} << 20;
  MappedBuffer buffer;
  ASSERT_TRUE(buffer.reserve(4096).ok());
  EXPECT_LE(mapping_size(buffer.data()), 4 * kMiB);
  std::copy_n("head", 4, buffer.data());
  buffer.resize(4);
  const char* place = buffer.data();
  int moves = 0;
  for (size_t capacity = 8192; capacity <= 128 * kMiB; capacity *= 2) {
    ASSERT_TRUE(buffer.reserve(capacity).ok());
    if (buffer.data() != place) ++moves;
    place = buffer.data();
    EXPECT_LE(mapping_size(buffer.data()), std::max(16 * capacity, 4 * kMiB)) << capacity;
  }
  EXPECT_LE(moves, 4);
  EXPECT_EQ(buffer.view(), "head");
}

}  // namespace
}  // namespace zelvan
