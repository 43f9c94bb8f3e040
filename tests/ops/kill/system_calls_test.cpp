#include "ops/kill/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>

#include "helpers/lib/refusal_filter.h"
#include "ops/kill/sequence.h"
#include "support/child_run.h"
#include "support/process_hygiene.h"

namespace zelvan {
namespace {

using Pin = ProcessHandle::Pin;

// Every test here ends with its processes reaped and its descriptors closed.
class PinnedCalls : public testing::ProcessHygiene {};

using testing::reap;

TEST_F(PinnedCalls, FollowTheProcessThroughItsLifeAndNotItsId) {
  const pid_t pid = testing::fork_pausing_child();
  ASSERT_GT(pid, 0);
  {
    SystemKillCalls calls;
    ASSERT_TRUE(calls.probe_id(pid));
    calls.pin(pid);
    EXPECT_EQ(calls.pinned_by(), Pin::Pidfd);
    EXPECT_TRUE(calls.probe());
    EXPECT_TRUE(calls.send(SIGKILL).ok());
    // Dead but not reaped: a zombie answers signal 0 by id, but it has ended.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_FALSE(calls.probe());
    EXPECT_EQ(reap(pid), SIGKILL);
    EXPECT_FALSE(calls.probe());
    EXPECT_EQ(calls.send(SIGTERM), OsError(ESRCH));
  }
}

TEST_F(PinnedCalls, PinAZombieButNothingOnceItIsReaped) {
  const pid_t pid = testing::fork_zombie();
  SystemKillCalls zombie;
  zombie.pin(pid);
  EXPECT_EQ(zombie.pinned_by(), Pin::Pidfd);
  EXPECT_FALSE(zombie.probe());
  SystemKillCalls found_dead;
  EXPECT_FALSE(found_dead.probe_id(pid));

  reap(pid);
  SystemKillCalls gone;
  gone.pin(pid);
  EXPECT_EQ(gone.pinned_by(), Pin::Gone);
  EXPECT_FALSE(gone.probe());
  EXPECT_EQ(gone.send(SIGTERM), OsError(ESRCH));
}

// Exit codes of the scenario below, one per check that can fail.
enum ScenarioCode {
  kPassed = 0,
  // Passed, and the newcomer started within the clock tick in which the target started, so that
  // their start times in /proc are the same: only the pin tells them apart.
  kPassedInOneTick = 1,
  kNoTarget = 10,
  kTargetNotEndedBySigterm,
  kLastPidNotSet,
  kNewcomerNotOnTheTargetsId,
  kWrongOutcome,
  kNewcomerHit,
  kSetupFailed,
  kNoProcMount,
  kNoNamespace,
  kNoFilter,
};

// The clock tick (of the 100 Hz clock that /proc's start times count) that CLOCK_BOOTTIME is
// in: a process's start time is its start on that clock, in ticks.
int64_t boot_tick() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return (int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec) / 10'000'000;
}

// How the kill run gets no pidfd: 0 when it may have one, else the error pidfd_open answers.
struct ReuseCase {
  const char* name;
  int pidfd_open_error;
};

// Runs as the first process (the init) of a PID namespace of its own, with /proc mounted afresh
// so that it shows this namespace: a target ends on SIGTERM during the grace period, and a
// newcomer is made to take over its id at once, right after a clock tick has begun, so that
// most often both start within one tick. The kill run, in a process of its own, must report
// `terminated` and leave the newcomer alone.
int reused_id_scenario(const ReuseCase& c) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return kNoProcMount;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return kSetupFailed;
  for (const int64_t start = boot_tick(); boot_tick() == start;) {
  }
  const int64_t target_tick = boot_tick();
  // The forks of this scenario are its own, not run_in_child's: the new PID namespace hands out
  // ids in order, the newcomer must get the one set up for it, and every failure inside must come
  // back as an exit code, where run_in_child's pipes and aborts would take ids and end it.
  const pid_t target = ::fork();
  if (target == 0) {
    for (;;) ::pause();
  }
  // Not necessarily 2: a sanitizer runtime's threads take ids of this namespace too.
  if (target < 0) return kNoTarget;
  const pid_t runner = ::fork();
  if (runner == 0) {
    if (c.pidfd_open_error != 0 && !helpers::refuse_calls({{SYS_pidfd_open, c.pidfd_open_error}}))
      ::_exit(kNoFilter);
    SystemKillCalls calls;
    const KillResult result = end_process(target, 3.0, calls);
    const std::string word(result.ok() ? kill_outcome_word(result.value()) : "failure");
    (void)!::write(report[1], word.data(), word.size());
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  if (::waitpid(target, &status, 0) != target || !WIFSIGNALED(status) ||
      WTERMSIG(status) != SIGTERM)
    return kTargetNotEndedBySigterm;
  if (!testing::hand_out_next(target)) return kLastPidNotSet;
  const pid_t newcomer = ::fork();
  if (newcomer == 0) {
    for (;;) ::pause();
  }
  const bool in_one_tick = boot_tick() == target_tick;
  char word[32] = {};
  ssize_t length = 0;
  for (ssize_t n; (n = ::read(report[0], word + length, sizeof word - 1 - length)) > 0;)
    length += n;
  ::waitpid(runner, &status, 0);
  const bool newcomer_untouched = ::waitpid(newcomer, nullptr, WNOHANG) == 0;
  ::kill(newcomer, SIGKILL);
  ::waitpid(newcomer, nullptr, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter) return kNoFilter;
  if (newcomer != target) return kNewcomerNotOnTheTargetsId;
  if (std::string(word) != "terminated") return kWrongOutcome;
  if (!newcomer_untouched) return kNewcomerHit;
  return in_one_tick ? kPassedInOneTick : kPassed;
}

class ReusedId : public testing::ProcessHygiene, public ::testing::WithParamInterface<ReuseCase> {};

// Whatever the timing: attempts go on until one has handed the id on within the target's clock
// tick, where the start times cannot tell the two apart, and every attempt must pass.
TEST_P(ReusedId, IsNeverReachedThroughThePin) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own needs root";
  constexpr int kMostAttempts = 40;
  int attempts = 0;
  bool seen_in_one_tick = false;
  while (attempts < kMostAttempts && !seen_in_one_tick) {
    const testing::ChildRun outer = testing::run_in_child([&] {
      // Only children of the caller enter the new namespace: the next fork is its first process.
      if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return static_cast<int>(kNoNamespace);
      const pid_t init = ::fork();
      if (init == 0) ::_exit(reused_id_scenario(GetParam()));
      int status = 0;
      ::waitpid(init, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    });
    ++attempts;
    ASSERT_TRUE(WIFEXITED(outer.status)) << outer.status;
    const int code = WEXITSTATUS(outer.status);
    if (code == kNoNamespace) GTEST_SKIP() << "no PID namespace to be had here";
    if (code == kNoProcMount) GTEST_SKIP() << "/proc cannot be mounted here";
    if (code == kNoFilter) GTEST_SKIP() << "no seccomp filter can be installed here";
    seen_in_one_tick = code == kPassedInOneTick;
    if (!seen_in_one_tick) {
      ASSERT_EQ(code, kPassed) << "attempt " << attempts << ": " << outer.err;
    }
  }
  if (!seen_in_one_tick)
    std::cout << "no attempt of " << attempts << " handed the id on within one clock tick\n";
}

INSTANTIATE_TEST_SUITE_P(Pins, ReusedId,
                         ::testing::Values(ReuseCase{"pidfd", 0},
                                           ReuseCase{"directory_enosys", ENOSYS},
                                           ReuseCase{"directory_eperm", EPERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvan
