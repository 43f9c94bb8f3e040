#include "sys/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "support/child_run.h"
#include "support/refused_calls.h"

namespace zelvan {
namespace {

TEST(UniqueFd, ClosesOnDestructionAndMovesOwnership) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  UniqueFd released(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = released.release();
  EXPECT_FALSE(released.valid());
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);
  UniqueFd(kept).reset();
  EXPECT_EQ(::fcntl(kept, F_GETFD), -1);
}

// With close refused, the pipe's writing end is still dropped: its reader sees the end of file
// that a launch's report and a child's input wait for. 0: seen; 3: the read blocked.
int drop_writing_end(const std::vector<testing::RefusedNumber>& refused) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  const UniqueFd read_end(ends[0]);
  if (!testing::refuse_in_this_process(refused)) return 77;
  UniqueFd(ends[1]).reset();
  char byte;
  const ssize_t got = ::read(read_end.get(), &byte, 1);
  if (got == 0) return 0;
  return got < 0 && errno == EAGAIN ? 3 : 1;
}

// The call behind the C library's fcntl.
#ifdef SYS_fcntl64
constexpr long kFcntlCall = SYS_fcntl64;
#else
constexpr long kFcntlCall = SYS_fcntl;
#endif

// The errors a filter or a tracer may refuse a call with: not only the usual two.
constexpr int kRefusals[] = {EPERM, ENOSYS, EACCES, EINVAL, EFAULT, EAGAIN, ENOMEM, EBADF, EIO};

TEST(UniqueFd, ARefusedCloseStillReleasesThePipeEnd) {
  std::vector<std::vector<testing::RefusedNumber>> cases;
  for (const int error : kRefusals) {
    cases.push_back({{SYS_close, error}});
#ifdef SYS_close_range
    cases.push_back({{SYS_close, error}, {SYS_close_range, error}});
#endif
  }
  // Where the look at the number is refused too, poll tells; where that is refused as well, the
  // number counts as open and is still released.
  cases.push_back({{SYS_close, EIO}, {kFcntlCall, EIO}});
  std::vector<testing::RefusedNumber> no_look = {{SYS_close, EIO}, {kFcntlCall, EIO}};
#ifdef SYS_poll
  no_look.push_back({SYS_poll, EIO});
#endif
  no_look.push_back({SYS_ppoll, EIO});
  cases.push_back(no_look);
  for (const auto& refused : cases) {
    const testing::ChildRun run = testing::run_in_child([&] { return drop_writing_end(refused); });
    if (run.exited_with(77)) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_TRUE(run.exited_with(0))
        << refused.size() << " refused, close with " << refused.front().error << "; " << run.err;
  }
}

// close() tells its owner whether the descriptor is gone: 0 where a refused close was made up
// for, 4 where close reported the refusal of every way, 1 for any other outcome.
int close_and_tell(const std::vector<testing::RefusedNumber>& refused, bool expect_gone) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  if (!testing::refuse_in_this_process(refused)) return 77;
  UniqueFd write_end(ends[1]);
  const Expected<void> closed = write_end.close();
  if (write_end.valid()) return 1;
  if (expect_gone) return closed.ok() ? 0 : 1;
  return !closed.ok() && closed.error() == OsError(refused.front().error) ? 4 : 1;
}

TEST(UniqueFd, CloseReportsOnlyWhenNoWayToDropTheDescriptorIsLeft) {
  for (const int error : kRefusals) {
    std::vector<testing::RefusedNumber> every_way = {{SYS_close, error}, {SYS_dup3, error}};
#ifdef SYS_close_range
    every_way.push_back({SYS_close_range, error});
#endif
    const testing::ChildRun dropped = testing::run_in_child([&] {
      return close_and_tell({{SYS_close, error}}, true);
    });
    if (dropped.exited_with(77)) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_TRUE(dropped.exited_with(0)) << error << ": " << dropped.err;
    const testing::ChildRun kept =
        testing::run_in_child([&] { return close_and_tell(every_way, false); });
    EXPECT_TRUE(kept.exited_with(4)) << error << ": " << kept.err;
  }
}

}  // namespace
}  // namespace zelvan
