/*
 * Tests the step that reopens closed standard descriptors, each time in a child process so that
 * the test's own descriptors stay untouched. The child notes what 0, 1 and 2 refer to, closes
 * some, runs the step and returns its findings as bits in the exit code.
 */
#include "entry/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_run.h"
#include "support/process_hygiene.h"

namespace zelvan {
namespace {

bool is_null_device(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 &&
         minor(info.st_rdev) == 3;
}

bool same_open_file(int a, int b) {
  // kcmp gives 0 only for descriptors sharing one open file description; fstat could not tell a
  // duplicate from a second open of the same device.
  const pid_t self = ::getpid();
  return ::syscall(SYS_kcmp, self, self, KCMP_FILE, a, b) == 0;
}

// Closes `closing` in a child and runs the start-up step there; the exit code encodes what
// the child found (0: all as expected).
int start_up_in_child(std::initializer_list<int> closing) {
  const testing::ChildRun run = testing::run_in_child([closing] {
    struct stat before[3];
    for (int fd = 0; fd < 3; ++fd) ::fstat(fd, &before[fd]);
    for (int fd : closing) ::close(fd);
    // Findings add up: if 1 stays closed after being closed, bits 2 and 8 are both set.
    int code = reopen_closed_standard_descriptors().ok() ? 0 : 64;
    for (int fd = 0; fd < 3; ++fd) {
      const bool was_closed = std::find(closing.begin(), closing.end(), fd) != closing.end();
      struct stat now;
      if (::fstat(fd, &now) != 0) code |= 1 << fd;
      if (was_closed && (!is_null_device(fd) || (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR))
        code |= 8;
      if (!was_closed && now.st_ino != before[fd].st_ino) code |= 16;
    }
    if (closing.size() == 3 && !(same_open_file(0, 1) && same_open_file(0, 2))) code |= 32;
    return code;
  });
  // Death by a signal cannot pass for success: SIGKILL gives 109.
  return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 100 + WTERMSIG(run.status);
}

class StartUp : public testing::ProcessHygiene {};

TEST_F(StartUp, ReopensClosedStandardDescriptorsOnTheNullDevice) {
  EXPECT_EQ(start_up_in_child({}), 0);
  EXPECT_EQ(start_up_in_child({1}), 0);
  EXPECT_EQ(start_up_in_child({0, 2}), 0);
  // All three closed: 0 is opened read-write, 1 and 2 are duplicates of it.
  EXPECT_EQ(start_up_in_child({0, 1, 2}), 0);
}

}  // namespace
}  // namespace zelvan
