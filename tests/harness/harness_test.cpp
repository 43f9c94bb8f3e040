// The checks that every other test leans on must be able to fail: a leak check that cannot see
// the descriptors, or a child runner that loses what the child wrote, would let faults through.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "support/stepped_pipe.h"
#include "support/temp_dir.h"
#include "sys/unique_fd.h"

namespace zelvan::testing {
namespace {

using namespace std::chrono_literals;

// The messages of the failures that `check` records, kept from the running test.
template <class Check>
std::string failures_of(Check check) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    check();
  }
  std::string messages;
  for (int i = 0; i < results.size(); ++i) messages += results.GetTestPartResult(i).message();
  return messages;
}

bool mentions(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LeakCheck, FailsWhenTheDescriptorsCannotBeListed) {
  EXPECT_PRED2(mentions, failures_of([] { descriptors_listed_in("/proc/self/no-such-listing"); }),
               ("cannot list the open descriptors"));
}

TEST(LeakCheck, SeesADescriptorLeftOpenAndAChildLeftUnreaped) {
  const std::vector<int> before = open_descriptors();
  ASSERT_FALSE(before.empty());
  UniqueFd leaked(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(leaked.valid());
  EXPECT_PRED2(mentions, failures_of([&] { expect_nothing_left_behind(before); }),
               "a descriptor was left open");
  leaked.reset();

  // The check reaps what it finds, so the child is gone afterwards either way.
  fork_zombie();
  EXPECT_PRED2(mentions, failures_of([&] { expect_nothing_left_behind(before); }),
               "a child was left unreaped");
  EXPECT_EQ(failures_of([&] { expect_nothing_left_behind(before); }), "");
}

TEST(TempDirectory, IsRemovedWithEverythingInIt) {
  std::string path;
  {
    const TempDir dir("harness");
    path = dir.path();
    ASSERT_EQ(::mkdir((dir / "inner").c_str(), 0700), 0);
    std::ofstream(dir / "inner/file") << "x";
    EXPECT_EQ(file_text(dir / "inner/file"), "x");
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

class ChildRunner : public ProcessHygiene {};

TEST_F(ChildRunner, CollectsBothStreamsAndHowTheChildEnded) {
  const ChildRun exited = run_in_child([] {
    // More than a pipe holds on each stream, so neither may be read only after the other.
    const std::string big(1 << 20, 'o');
    (void)!::write(STDOUT_FILENO, big.data(), big.size());
    (void)!::write(STDERR_FILENO, "err", 3);
    return 7;
  });
  EXPECT_TRUE(exited.exited_with(7)) << exited.status;
  EXPECT_EQ(exited.out, std::string(1 << 20, 'o'));
  EXPECT_EQ(exited.err, "err");
  EXPECT_FALSE(exited.hung);

  const ChildRun killed = run_in_child([] { return ::raise(SIGTERM); });
  EXPECT_TRUE(killed.killed_by(SIGTERM)) << killed.status;

  const ChildRun stuck = run_in_child(
      [] {
        for (;;) ::pause();
        return 0;
      },
      100ms);
  EXPECT_TRUE(stuck.hung);
  EXPECT_TRUE(WIFSIGNALED(stuck.status) && WTERMSIG(stuck.status) == SIGKILL) << stuck.status;
}

TEST_F(ChildRunner, WriteStepHandsEachPieceToAReadOfItsOwn) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  auto reads = std::async(std::launch::async, [fd = read_end.get()] {
    std::vector<std::string> pieces;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) pieces.emplace_back(buffer, n);
    return pieces;
  });
  for (const char* piece : {"one", "two", "three"})
    ASSERT_TRUE(write_step(write_end.get(), read_end.get(), piece));
  write_end.reset();
  ASSERT_EQ(reads.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(reads.get(), (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace zelvan::testing
