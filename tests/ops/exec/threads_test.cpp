#include "sys/worker_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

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
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(report[1], STDERR_FILENO);
    const rlimit cap{address_space_in_use() + (1 << 20), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &cap);
    try {
      WorkerThread worker([] {});
      worker.join();
    } catch (const InternalFailure& failure) {
      // The thread library reports a stack it cannot map as EAGAIN.
      ::_exit(failure.message ==
                      "failed to spawn thread: Resource temporarily unavailable (os error 11)"
                  ? 0
                  : 2);
    }
    ::_exit(1);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  const std::regex expected(
      "\nthread 'main' \\([0-9]+\\) panicked at src/sys/worker_thread\\.cpp:[0-9]+:[0-9]+:\n"
      "failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)\n"
      "note: [^\n]+\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

}  // namespace
}  // namespace zelvan
