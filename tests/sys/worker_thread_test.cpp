#include "sys/worker_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "support/child_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "sys/internal_failure.h"

namespace zelvan {
namespace {

// Bytes of address space this process uses now.
size_t address_space_in_use() {
  const size_t pages = std::stoul(testing::file_text("/proc/self/statm"));
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

class WorkerThreads : public testing::ProcessHygiene {};

// A worker whose stack cannot be had is the internal failure "failed to spawn thread: {}",
// with its report on standard error. Run in a child whose address space is capped just above
// what it uses, so that the 2 MiB stack cannot be mapped.
TEST_F(WorkerThreads, AThreadThatCannotStartIsAnInternalFailure) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes cannot live under an address-space cap";
#endif
  const testing::ChildRun run = testing::run_in_child([] {
    const rlimit cap{address_space_in_use() + (1 << 20), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &cap);
    try {
      WorkerThread worker([] {});
      worker.join();
    } catch (const InternalFailure& failure) {
      // The thread library reports a stack it cannot map as EAGAIN.
      return failure.message ==
                     "failed to spawn thread: Resource temporarily unavailable (os error 11)"
                 ? 0
                 : 2;
    }
    return 1;
  });
  const std::string& text = run.err;
  EXPECT_TRUE(run.exited_with(0)) << run.status << " " << text;
  const std::regex expected(
      "\nthread 'main' \\([0-9]+\\) panicked at src/sys/worker_thread\\.cpp:[0-9]+:[0-9]+:\n"
      "failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)\n"
      "note: [^\n]+\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

}  // namespace
}  // namespace zelvan
