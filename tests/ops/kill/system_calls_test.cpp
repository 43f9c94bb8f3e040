#include "ops/kill/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
  kNoTarget = 10,
  kTargetNotEndedBySigterm,
  kLastPidNotSet,
  kNewcomerNotOnTheTargetsId,
  kWrongOutcome,
  kNewcomerHit,
  kSetupFailed,
};

// Runs as the first process (the init) of a PID namespace of its own: a target ends on
// SIGTERM during the grace period, and a newcomer is made to take over its id at once.
// The kill run, in a process of its own, must report `terminated` and leave the newcomer alone.
int reused_id_scenario() {
  const pid_t target = ::fork();
  if (target == 0) {
    for (;;) ::pause();
  }
  // Not necessarily 2: a sanitizer runtime's threads take ids of this namespace too.
  if (target < 0) return kNoTarget;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return kSetupFailed;
  const pid_t runner = ::fork();
  if (runner == 0) {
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
  char word[32] = {};
  ssize_t length = 0;
  for (ssize_t n; (n = ::read(report[0], word + length, sizeof word - 1 - length)) > 0;)
    length += n;
  ::waitpid(runner, nullptr, 0);
  const bool newcomer_untouched = ::waitpid(newcomer, &status, WNOHANG) == 0;
  ::kill(newcomer, SIGKILL);
  ::waitpid(newcomer, nullptr, 0);
  if (newcomer != target) return kNewcomerNotOnTheTargetsId;
  if (std::string(word) != "terminated") return kWrongOutcome;
  return newcomer_untouched ? kPassed : kNewcomerHit;
}

TEST_F(PinnedCalls, NeverReachAProcessThatTookOverTheId) {
  const testing::ChildRun outer = testing::run_in_child([] {
    // Only children of the caller enter the new namespace: the next fork is its first process.
    if (::unshare(CLONE_NEWPID) != 0) return 100 + (errno == EPERM || errno == EINVAL);
    const pid_t init = ::fork();
    if (init == 0) ::_exit(reused_id_scenario());
    int status = 0;
    ::waitpid(init, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  });
  ASSERT_TRUE(WIFEXITED(outer.status)) << outer.status;
  if (outer.exited_with(101)) GTEST_SKIP() << "no PID namespace to be had here";
  EXPECT_EQ(WEXITSTATUS(outer.status), kPassed) << outer.err;
}

}  // namespace
}  // namespace zelvan
