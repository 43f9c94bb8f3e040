#include "sys/wait_set.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/process_hygiene.h"
#include "support/refused_calls.h"
#include "sys/io.h"
#include "sys/pidfd.h"

namespace zelvan {
namespace {

using namespace std::chrono_literals;

PipeEnds pipe_or_fail() {
  Expected<PipeEnds> made = make_pipe();
  if (!made.ok()) ADD_FAILURE() << "pipe2 failed";
  return std::move(made).value();
}

TEST(WaitSet, TellsWhichDescriptorWokeIt) {
  PipeEnds quiet = pipe_or_fail();
  PipeEnds loud = pipe_or_fail();
  ASSERT_EQ(::write(loud.write.get(), "x", 1), 1);
  WaitSet wait;
  const size_t absent = wait.watch(std::optional<int>());
  const size_t first = wait.watch(quiet.read.get());
  const size_t second = wait.watch(loud.read.get());
  const Expected<Wake> woke = wait.wait(Deadline::after(20s));
  ASSERT_TRUE(woke.ok());
  EXPECT_EQ(woke.value(), Wake::Ready);
  EXPECT_FALSE(wait.ready(absent));
  EXPECT_FALSE(wait.ready(first));
  EXPECT_EQ(wait.events_seen(second), POLLIN);

  // A closed writer is a hang-up, reported whatever was asked for.
  loud.write.reset();
  WaitSet hang_up;
  const size_t slot = hang_up.watch(quiet.write.get(), 0);
  quiet.read.reset();
  ASSERT_EQ(hang_up.wait(Deadline::after(20s)), Wake::Ready);
  EXPECT_NE(hang_up.events_seen(slot) & POLLERR, 0);
}

TEST(WaitSet, EndsAtTheDeadlineOrTheCapWhicheverComesFirst) {
  PipeEnds quiet = pipe_or_fail();
  WaitSet wait;
  wait.watch(quiet.read.get());
  const Deadline soon = Deadline::after(30ms);
  EXPECT_EQ(wait.wait(soon), Wake::DeadlinePassed);
  EXPECT_TRUE(soon.passed());

  const Deadline later = Deadline::after(1h);
  EXPECT_EQ(wait.wait(later, 20ms), Wake::CapReached);
  EXPECT_FALSE(later.passed());
  // The deadline wins when both have come.
  EXPECT_EQ(wait.wait(Deadline::immediate(), 0ms), Wake::DeadlinePassed);
  EXPECT_EQ(wait_until(Deadline::after(10ms)), Wake::DeadlinePassed);
}

TEST(WaitSet, APassedDeadlineStillLooksAtTheDescriptorsOnce) {
  PipeEnds ready = pipe_or_fail();
  ASSERT_EQ(::write(ready.write.get(), "x", 1), 1);
  WaitSet wait;
  wait.watch(ready.read.get());
  EXPECT_EQ(wait.wait(Deadline::immediate()), Wake::Ready);
}

// Signals that interrupt the wait neither end it early nor stretch it: the time left is
// measured again on the clock.
TEST(WaitSet, WaitsThroughInterruptions) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
  });
  PipeEnds quiet = pipe_or_fail();
  WaitSet wait;
  wait.watch(quiet.read.get());
  const Instant start = Instant::now();
  const Expected<Wake> woke = wait.wait(Deadline::after(150ms));
  const Duration waited = Instant::now().since(start);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(woke, Wake::DeadlinePassed);
  EXPECT_GE(waited, 150ms);
}

// What a wait said, in words, for a child to report.
std::string said(const Expected<Wake>& woke, Duration took) {
  if (!woke.ok()) return took >= 10ms ? "unknown after a sleep" : "unknown at once";
  switch (woke.value()) {
    case Wake::Ready:
      return "ready";
    case Wake::DeadlinePassed:
      return "deadline";
    case Wake::CapReached:
      return "cap";
  }
  return "?";
}

// The waits of a child whose ways to wait are refused, as its report: a ready pipe among quiet
// ones, a quiet pipe until a deadline, time alone, and a pidfd of a grandchild that ends.
int report_waits(const std::vector<testing::RefusedNumber>& refused) {
  if (!testing::refuse_in_this_process(refused)) return 77;
  PipeEnds quiet = pipe_or_fail();
  PipeEnds loud = pipe_or_fail();
  if (::write(loud.write.get(), "x", 1) != 1) return 1;
  std::string report;
  const auto timed = [](WaitSet& wait, const Deadline& deadline) {
    const Instant start = Instant::now();
    const Expected<Wake> woke = wait.wait(deadline);
    return said(woke, Instant::now().since(start));
  };
  WaitSet both;
  const size_t quiet_slot = both.watch(quiet.read.get());
  const size_t loud_slot = both.watch(loud.read.get(), POLLIN);
  report += timed(both, Deadline::after(20s));
  report += both.ready(loud_slot) ? " loud" : "";
  report += both.ready(quiet_slot) ? " quiet" : "";
  WaitSet one;
  one.watch(quiet.read.get());
  report += ", " + timed(one, Deadline::after(30ms));
  WaitSet none;
  report += ", " + timed(none, Deadline::after(30ms));
  // A raw fork: this runs in run_in_child's child already, and the wait under test must see the
  // grandchild end through its pidfd before this code reaps it.
  const pid_t grandchild = ::fork();
  if (grandchild == 0) ::_exit(0);
  Expected<UniqueFd> pidfd = open_pidfd(grandchild);
  if (pidfd.ok()) {
    WaitSet ending;
    ending.watch(pidfd.value().get());
    report += ", pidfd " + timed(ending, Deadline::after(20s));
  }
  ::waitpid(grandchild, nullptr, 0);
  report += "\n";
  return ::write(STDOUT_FILENO, report.data(), report.size()) == static_cast<ssize_t>(report.size())
             ? 0
             : 1;
}

class WaitSetRefused : public testing::ProcessHygiene {};

// Where poll is refused, the wait goes through ppoll, then select, and tells the same; where
// every way is refused, it sleeps a little (never returns at once, which would make its
// callers spin) and says that readiness is unknown; time alone it still waits out whole.
TEST_F(WaitSetRefused, FallsBackToPpollThenSelectThenASleep) {
  const std::string works = "ready loud, deadline, deadline, pidfd ready\n";
  struct Case {
    std::vector<testing::RefusedNumber> refused;
    std::string report;
  };
  // The newer architectures (aarch64, riscv64) have no poll call: the C library's poll is ppoll.
#ifdef SYS_poll
  std::vector<Case> cases = {
      {{{SYS_poll, EPERM}, {SYS_ppoll, ENOSYS}}, works},
      {{{SYS_poll, EPERM}, {SYS_ppoll, EPERM}, {SYS_pselect6, EPERM}},
       "unknown after a sleep, unknown after a sleep, deadline, pidfd unknown after a sleep\n"},
  };
  constexpr long kFirstWay = SYS_poll;
#else
  std::vector<Case> cases = {
      {{{SYS_ppoll, EPERM}, {SYS_pselect6, EPERM}},
       "unknown after a sleep, unknown after a sleep, deadline, pidfd unknown after a sleep\n"},
  };
  constexpr long kFirstWay = SYS_ppoll;
#endif
  // Whatever the error of the refusal: only an interruption or a want of memory is a wait's
  // own failure.
  for (const int error : {EPERM, ENOSYS, EACCES, EINVAL, EFAULT, EAGAIN, EBADF, EIO})
    cases.push_back({{{kFirstWay, error}}, works});
  for (const auto& c : cases) {
    const testing::ChildRun run = testing::run_in_child([&] { return report_waits(c.refused); });
    if (run.exited_with(77)) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_TRUE(run.exited_with(0)) << run.err;
    // Without pidfds the report ends before the pidfd's wait.
    const std::string report = run.out.find("pidfd") == std::string::npos
                                   ? c.report.substr(0, c.report.find(", pidfd")) + "\n"
                                   : c.report;
    EXPECT_EQ(run.out, report) << c.refused.size() << " refused, the first with "
                               << c.refused.front().error;
  }
}

}  // namespace
}  // namespace zelvan
