#include "sys/own_process.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/child_run.h"
#include "support/refused_calls.h"

namespace zelvan {
namespace {

TEST(OwnProcess, TellsTheProcessId) { EXPECT_EQ(own_process_id(), ::getpid()); }

// Where getpid is refused, the thread's id still gives the process id. 0: as described; 2: the
// filter did not take.
int process_id_without_getpid(int error) {
  const pid_t pid = static_cast<pid_t>(::syscall(SYS_gettid));
  if (!testing::refuse_in_this_process({{SYS_getpid, error}})) return 77;
  if (::getpid() > 0) return 2;
  return own_process_id() == pid ? 0 : 3;
}

TEST(OwnProcess, IsKnownWhereGetpidIsRefused) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime calls getpid itself";
#endif
  for (const int error : {EPERM, ENOSYS}) {
    const testing::ChildRun run =
        testing::run_in_child([error] { return process_id_without_getpid(error); });
    if (run.exited_with(77)) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_TRUE(run.exited_with(0)) << error << ": " << run.err;
  }
}

}  // namespace
}  // namespace zelvan
