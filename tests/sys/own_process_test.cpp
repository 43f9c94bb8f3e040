#include "sys/own_process.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "support/child_run.h"
#include "support/refused_calls.h"

namespace zelvan {
namespace {

TEST(OwnProcess, TellsTheMainThreadAndTheProcessId) {
  EXPECT_TRUE(on_main_thread());
  EXPECT_EQ(own_process_id(), ::getpid());
  bool on_main_elsewhere = true;
  std::thread([&] { on_main_elsewhere = on_main_thread(); }).join();
  EXPECT_FALSE(on_main_elsewhere);
}

// Where getpid is refused, the main thread noted at start-up still gives the process id; another
// thread gets 0, which matches no process. 0: as described; 2: the filter did not take.
int process_id_without_getpid(int error) {
  note_main_thread();
  const pid_t pid = static_cast<pid_t>(::syscall(SYS_gettid));
  if (!testing::refuse_in_this_process({{SYS_getpid, error}})) return 77;
  if (::getpid() > 0) return 2;
  if (!on_main_thread() || own_process_id() != pid) return 3;
  pid_t elsewhere = -1;
  bool on_main_elsewhere = true;
  std::thread([&] {
    elsewhere = own_process_id();
    on_main_elsewhere = on_main_thread();
  }).join();
  return elsewhere == 0 && !on_main_elsewhere ? 0 : 4;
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
