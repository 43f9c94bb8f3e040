#include "sys/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/pattern.h"
#include "support/process_hygiene.h"

namespace zelvan {
namespace {

class ReadToEnd : public testing::ProcessHygiene {};

TEST_F(ReadToEnd, AStreamThatEndsIsReadWhole) {
  Expected<PipeEnds> made = make_pipe();
  ASSERT_TRUE(made.ok());
  PipeEnds pipe = std::move(made).value();
  const std::string bytes = testing::drawn_bytes(7, 3000);
  ASSERT_TRUE(write_all(pipe.write.get(), bytes).ok());
  pipe.write.reset();
  const Partial<std::string> read = read_to_end(pipe.read.get());
  EXPECT_TRUE(read.whole());
  EXPECT_TRUE(read.value() == bytes);
}

// The process's own memory read through /proc from a page that is followed by an unmapped one:
// the first read returns the page, the next one fails.
TEST_F(ReadToEnd, AReadErrorKeepsTheBytesBeforeIt) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* first = static_cast<char*>(mapped);
  ASSERT_EQ(::munmap(first + page, page), 0);
  const std::string bytes = testing::drawn_bytes(11, page);
  bytes.copy(first, page);

  const UniqueFd memory(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(memory.valid());
  ASSERT_EQ(::lseek(memory.get(), static_cast<off_t>(reinterpret_cast<uintptr_t>(first)), SEEK_SET),
            static_cast<off_t>(reinterpret_cast<uintptr_t>(first)));
  const Partial<std::string> read = read_to_end(memory.get());
  ::munmap(first, page);

  ASSERT_FALSE(read.whole());
  EXPECT_EQ(read.stop(), OsError(EIO));
  EXPECT_TRUE(read.value() == bytes);
}

TEST_F(ReadToEnd, AFailingFirstReadGivesTheErrorAndNoBytes) {
  Expected<PipeEnds> made = make_pipe();
  ASSERT_TRUE(made.ok());
  const Partial<std::string> read = read_to_end(made.value().write.get());
  ASSERT_FALSE(read.whole());
  EXPECT_EQ(read.stop(), OsError(EBADF));
  EXPECT_TRUE(read.value().empty());
}

}  // namespace
}  // namespace zelvan
