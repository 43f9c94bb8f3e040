#include "sys/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/pattern.h"
#include "support/process_hygiene.h"
#include "support/refused_calls.h"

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

// The call behind the C library's fcntl: 32-bit architectures have fcntl64 for it.
#ifdef SYS_fcntl64
constexpr long kFcntlCall = SYS_fcntl64;
#else
constexpr long kFcntlCall = SYS_fcntl;
#endif

// The open-file flags of `fd` as /proc shows them, which needs neither fcntl nor ioctl.
long open_file_flags(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      return std::stol(octal, nullptr, 8);
    }
  }
  return -1;
}

std::string blocking_word(int fd) {
  const long flags = open_file_flags(fd);
  return flags < 0 ? "?" : (flags & O_NONBLOCK) ? "non-blocking" : "blocking";
}

// What the descriptor primitives give with some calls refused: the ends of a child's output
// pipe, a flag set and cleared, and a copy of a pipe end.
int report_descriptor_primitives(const std::vector<testing::RefusedNumber>& refused) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return 1;
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  if (!testing::refuse_in_this_process(refused)) return 77;
  std::string report;
  Expected<ChildPipe> pipe = make_child_pipe(ChildSide::Writes);
  if (!pipe.ok()) return 1;
  report += "tool's end " + blocking_word(pipe.value().tool_end.get()) + ", child's end " +
            blocking_word(pipe.value().child_end.get());
  report += set_nonblocking(write_end.get(), true).ok() ? ", set " : ", set failed ";
  report += blocking_word(write_end.get());
  report += set_nonblocking(write_end.get(), false).ok() ? ", cleared " : ", cleared failed ";
  report += blocking_word(write_end.get());
  Expected<UniqueFd> copy = duplicate_above_standard_streams(write_end.get());
  if (copy.ok()) {
    const int fd = copy.value().get();
    report += fd > 2 ? ", copy above 2" : ", copy at " + std::to_string(fd);
    report += (open_file_flags(fd) & O_CLOEXEC) ? " close-on-exec" : " inherited";
    char byte = 0;
    const bool same_pipe = ::write(fd, "c", 1) == 1 && ::read(read_end.get(), &byte, 1) == 1;
    report += same_pipe && byte == 'c' ? " to the same pipe" : " elsewhere";
  } else {
    report += ", copy failed";
  }
  report += "\n";
  return ::write(STDOUT_FILENO, report.data(), report.size()) == static_cast<ssize_t>(report.size())
             ? 0
             : 1;
}

// Where a filter refuses fcntl, ioctl sets the non-blocking flag and dup3 makes the copy; where
// it refuses ioctl too, the child's end of a pipe is opened afresh through /proc.
TEST(DescriptorPrimitivesRefused, GiveTheSameDescriptorsAnotherWay) {
  const std::string works =
      "tool's end non-blocking, child's end blocking, set non-blocking, cleared blocking, copy "
      "above 2 close-on-exec to the same pipe\n";
  struct Case {
    std::vector<testing::RefusedNumber> refused;
    std::string report;
  };
  std::vector<Case> cases = {
      {{}, works},
      {{{kFcntlCall, EPERM}, {SYS_ioctl, EPERM}},
       "tool's end non-blocking, child's end blocking, set failed blocking, cleared failed "
       "blocking, copy above 2 close-on-exec to the same pipe\n"},
  };
  // Whatever the error of the refusal: none is one that fcntl gives by itself here.
  for (const int error : {EPERM, ENOSYS, EACCES, EINVAL, EFAULT, EAGAIN, ENOMEM, EBADF, EIO})
    cases.push_back({{{kFcntlCall, error}}, works});
  for (const auto& c : cases) {
    const testing::ChildRun run =
        testing::run_in_child([&] { return report_descriptor_primitives(c.refused); });
    if (run.exited_with(77)) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_TRUE(run.exited_with(0)) << run.err;
    EXPECT_EQ(run.out, c.report) << c.refused.size() << " refused"
                                 << (c.refused.empty() ? "" : ", the first with ")
                                 << (c.refused.empty() ? 0 : c.refused.front().error);
  }
}

}  // namespace
}  // namespace zelvan
