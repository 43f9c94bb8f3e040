#include "ops/exec/wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/process_hygiene.h"
#include "sys/io.h"

namespace zelvan {
namespace {

using namespace std::chrono_literals;

// Every test ends with its descriptors closed and its children reaped.
struct ExecWait : testing::ProcessHygiene {
  // A child that runs `body` and then exits with `code`.
  // A raw fork, not run_in_child: the code under test reaps this child itself, which is what it
  // is tested for, where the support would reap it first.
  template <class Body>
  pid_t fork_child(Body body, int code = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(code);
    }
    return pid;
  }
  void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ASSERT_EQ(waitpid_retrying(pid, nullptr, 0), pid);
  }
};

bool becomes_readable(std::optional<int> fd, std::chrono::milliseconds within) {
  pollfd p{fd.value_or(-1), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
}

TEST_F(ExecWait, TimerFiresOnceItsLimitHasPassedAndNeverWithoutOne) {
  ExecTimer zero(Deadline::after(Duration::zero()));
  ASSERT_TRUE(becomes_readable(zero.wake_fd(), 20s));
  EXPECT_TRUE(zero.read_expiry());
  EXPECT_TRUE(zero.read_expiry());

  ExecTimer long_limit(Deadline::after(std::chrono::hours(1)));
  ExecTimer none(Deadline::never());
  EXPECT_FALSE(becomes_readable(none.wake_fd(), 50ms));
  EXPECT_FALSE(none.read_expiry());
  EXPECT_FALSE(long_limit.read_expiry());
  // Destroying the timers ends their threads and closes their channels (TearDown checks).
}

TEST_F(ExecWait, ReportsTheExitStatusOfAChildThatEnds) {
  const pid_t pid = fork_child([] {}, 7);
  ExecTimer timer(Deadline::never());
  const ChildWatch watch(pid);
  const Expected<WaitDecision> decision = wait_for_child(watch, timer);
  ASSERT_TRUE(decision.ok());
  ASSERT_EQ(decision.value().kind, WaitDecision::Kind::Completed);
  EXPECT_EQ(exit_code_of(decision.value().wait_status), 7);
}

TEST_F(ExecWait, AStoppedChildCountsAsRunningUntilTheLimit) {
  const pid_t pid = fork_child([] { ::raise(SIGSTOP); });
  ExecTimer timer(Deadline::after(std::chrono::milliseconds(200)));
  const ChildWatch watch(pid);
  const Expected<WaitDecision> decision = wait_for_child(watch, timer);
  EXPECT_TRUE(decision.ok());
  if (decision.ok()) {
    EXPECT_EQ(decision.value().kind, WaitDecision::Kind::TimedOut);
  }
  kill_and_reap(pid);
}

TEST_F(ExecWait, AChildNoLongerWaitableIsAFailedWait) {
  const pid_t pid = fork_child([] {});
  ASSERT_EQ(waitpid_retrying(pid, nullptr, 0), pid);
  ExecTimer timer(Deadline::never());
  const ChildWatch watch(pid);
  const Expected<WaitDecision> decision = wait_for_child(watch, timer);
  ASSERT_FALSE(decision.ok());
  EXPECT_EQ(decision.error(), OsError(ECHILD));
}

// Whether the input's end blocks or not, a child that does not read holds the delivery no
// longer than the limit: an end that blocks is written only when the wait saw room for it.
TEST_F(ExecWait, DeliveryStopsAtTheLimitWhenTheChildDoesNotRead) {
  for (const bool input_blocks : {false, true}) {
    Expected<PipeEnds> made =
        make_pipe(input_blocks ? PipeFlags::Blocking : PipeFlags::NonBlocking);
    ASSERT_TRUE(made.ok());
    PipeEnds input = std::move(made).value();
    const pid_t pid = fork_child([] { ::pause(); });
    ExecTimer timer(Deadline::after(std::chrono::milliseconds(200)));
    const ChildWatch watch(pid);
    deliver_payload(std::move(input.write), input_blocks, std::string(1 << 20, 'x'), watch,
                    timer.deadline());
    EXPECT_TRUE(timer.read_expiry()) << input_blocks;
    kill_and_reap(pid);
  }
}

TEST_F(ExecWait, DeliveryStopsWhenTheChildHasEndedButItsInputIsStillHeld) {
  // The test holds the read end, as a descendant of the child could.
  Expected<PipeEnds> made = make_pipe(PipeFlags::NonBlocking);
  ASSERT_TRUE(made.ok());
  PipeEnds input = std::move(made).value();
  const pid_t pid = fork_child([] { ::usleep(50000); });
  ExecTimer timer(Deadline::never());
  const ChildWatch watch(pid);
  deliver_payload(std::move(input.write), false, std::string(1 << 20, 'x'), watch,
                  timer.deadline());
  EXPECT_FALSE(timer.read_expiry());
  const Expected<WaitDecision> decision = wait_for_child(watch, timer);
  ASSERT_TRUE(decision.ok());
  EXPECT_EQ(decision.value().kind, WaitDecision::Kind::Completed);
}

// The wait for a killed child is bounded: one that does not end by the deadline (here one
// that was never signalled) is left unreaped, and one that ends is reaped.
TEST_F(ExecWait, ReapingWaitsForTheChildsEndUntilTheDeadlineOnly) {
  const pid_t pid = fork_child([] { ::pause(); });
  const ChildWatch watch(pid);
  EXPECT_FALSE(reap_before(watch, Deadline::after(100ms)));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(reap_before(watch, Deadline::after(20s)));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

// A child that can no longer be waited for has ended; other errors are no answer at all.
TEST_F(ExecWait, AChildNoLongerWaitableHasEnded) {
  const pid_t pid = fork_child([] {});
  ASSERT_EQ(waitpid_retrying(pid, nullptr, 0), pid);
  const ChildWatch watch(pid);
  EXPECT_EQ(watch.has_ended(), true);
}

}  // namespace
}  // namespace zelvan
