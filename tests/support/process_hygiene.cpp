/*
 * Compares the open descriptors before and after a test and asks the kernel whether any child is
 * left.
 */
#include "support/process_hygiene.h"

#include <sys/wait.h>

#include <cerrno>

#include "support/run_tool.h"

namespace zelvan::testing {

void expect_nothing_left_behind(const std::vector<int>& descriptors_before) {
  EXPECT_EQ(open_descriptors(), descriptors_before) << "a descriptor was left open or closed";
  errno = 0;
  // Gives 0 for a child still running, its id for a zombie, and -1 with ECHILD only when there is
  // no child.
  const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
  // Taken at once: the failure report below may itself change errno.
  const int error = errno;
  EXPECT_EQ(reaped, -1) << "a child was left unreaped or still running";
  EXPECT_EQ(error, ECHILD) << "a child was left unreaped or still running";
}

void ProcessHygiene::SetUp() { descriptors_before_ = open_descriptors(); }

void ProcessHygiene::TearDown() { expect_nothing_left_behind(descriptors_before_); }

}  // namespace zelvan::testing
