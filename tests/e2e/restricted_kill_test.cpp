// kill where the system refuses some of the calls it prefers: without pidfds it follows the
// process through /proc/PID/stat, and where pidfd_send_signal is refused it signals the id once
// the pidfd shows the process has not ended. Each run must still give the documented answer,
// and never reach a process that is not its target.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/kill_spawn_support.h"
#include "helpers/lib/child_io.h"
#include "support/refused_calls.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

enum class Target {
  Zombie,              // has exited and is not reaped: ended before the run
  ZombieInManyGroups,  // the same, in so many supplementary groups that its status file
                       // outgrows 16 KiB; needs root
  EndsUnreaped,        // ends on SIGTERM and stays a zombie: ended within the grace
  IgnoresSigterm,      // outlives the grace
  StoppedWithHandler,  // stopped by SIGSTOP; its SIGTERM handler exits with kHandlerRan
  LeaderExited,        // its main thread has ended, another works on; SIGTERM runs its handler
};

// Supplementary groups enough to stretch a /proc/PID/status file past 16 KiB: each takes 9
// bytes on its "Groups:" line, as the ids chosen have 8 digits.
constexpr size_t kManyGroups = 2300;

// A child that joins kManyGroups groups and exits with 7, left unreaped; -1 when it cannot join
// them (not root), after reaping it.
pid_t fork_zombie_in_many_groups() {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<gid_t> groups;
    for (gid_t group = 1; groups.size() < kManyGroups; ++group) groups.push_back(group + 10000000);
    ::_exit(::setgroups(groups.size(), groups.data()) == 0 ? 7 : 99);
  }
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return -1;
  }
  if (ended.si_status == 7) return pid;
  reap(pid);
  return -1;
}

pid_t start(Target target) {
  switch (target) {
    case Target::Zombie:
      return fork_zombie(7);
    case Target::ZombieInManyGroups:
      return fork_zombie_in_many_groups();
    case Target::EndsUnreaped:
      return fork_pausing_child();
    case Target::IgnoresSigterm:
      return start_sigterm_ignoring_child();
    case Target::StoppedWithHandler:
      return start_stopped_child(SIGSTOP);
    case Target::LeaderExited:
      return start_leader_exits();
  }
  return -1;
}

struct RestrictedKillCase {
  std::string name;
  std::vector<RefusedCall> refused;
  Target target;
  std::vector<std::string> grace;
  const char* method;
  // The wait status of the target once the run is over.
  int status;
  // Only catches a hang: every run here ends within its grace plus a little.
  int hang_guard_seconds;
  // When set, the tool's limit on open descriptors.
  int max_descriptors = 0;

  friend void PrintTo(const RestrictedKillCase& c, std::ostream* os) { *os << c.name; }
};

class RestrictedKill : public ProcessHygiene,
                       public ::testing::WithParamInterface<RestrictedKillCase> {};

TEST_P(RestrictedKill, GivesTheDocumentedAnswer) {
  const RestrictedKillCase& c = GetParam();
#ifdef ZELVAN_SANITIZED
  if (c.max_descriptors > 0)
    GTEST_SKIP() << "the sanitizer runtime's checks open descriptors of their own";
  for (const RefusedCall& call : c.refused) {
    if (call.call == "getpid" || call.call == kReadlinkCall)
      GTEST_SKIP() << "the sanitizer runtime calls " << call.call << " itself";
  }
#endif
  const pid_t pid = start(c.target);
  if (c.target == Target::ZombieInManyGroups && pid < 0) {
    GTEST_SKIP() << "joining " << kManyGroups << " groups needs root";
  }
  ASSERT_GT(pid, 0);
  if (c.target == Target::ZombieInManyGroups) {
    const size_t status_size = file_text("/proc/" + std::to_string(pid) + "/status").size();
    if (status_size <= 16384) reap(pid);
    ASSERT_GT(status_size, 16384u);
  }
  std::vector<std::string> args{"kill", "--pid", std::to_string(pid)};
  args.insert(args.end(), c.grace.begin(), c.grace.end());
  ToolInvocation invocation = tool_with_refused_calls(c.refused, args);
  if (c.refused.empty()) {
    invocation = ToolInvocation();
    invocation.argv = {"zelvan-proc"};
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
  }
  invocation.hang_guard_seconds = c.hang_guard_seconds;
  invocation.max_descriptors = c.max_descriptors;
  const ToolRun run = run_tool(invocation);
  if (refusal_unsupported(run)) {
    ::kill(pid, SIGKILL);
    reap(pid);
    GTEST_SKIP() << run.err;
  }
  const std::string expected = std::string(R"({"method":")") + c.method + R"(","pid":)" +
                               std::to_string(pid) + R"(,"success":true})" + "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_FALSE(run.hung);
  // A target that the run failed to end must not hold the test up.
  if (run.out != expected) ::kill(pid, SIGKILL);
  EXPECT_EQ(reap(pid), c.status);
}

// A grace of 30 s: a target that has ended must be answered at the next poll, not when the
// grace runs out (which the hang guard would catch).
const std::vector<std::string> kLongGrace{"--grace", "30"};
const std::vector<std::string> kShortGrace{"--grace", "0.3"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Refusals, RestrictedKill,
    ::testing::Values(
        RestrictedKillCase{"no_pidfd_enosys_zombie", {{"pidfd_open", "ENOSYS"}}, Target::Zombie,
                           kLongGrace, "already_dead", 7 << 8, 10},
        RestrictedKillCase{"no_pidfd_eperm_zombie", {{"pidfd_open", "EPERM"}}, Target::Zombie,
                           kLongGrace, "already_dead", 7 << 8, 10},
        RestrictedKillCase{"no_pidfd_enosys_ends_unreaped", {{"pidfd_open", "ENOSYS"}},
                           Target::EndsUnreaped, kLongGrace, "terminated", SIGTERM, 10},
        RestrictedKillCase{"no_pidfd_eperm_ends_unreaped", {{"pidfd_open", "EPERM"}},
                           Target::EndsUnreaped, kLongGrace, "terminated", SIGTERM, 10},
        // /proc is still checked against the tool's own id where getpid or readlink is refused.
        RestrictedKillCase{"no_pidfd_no_getpid_ends_unreaped",
                           {{"pidfd_open", "EPERM"}, {"getpid", "EPERM"}}, Target::EndsUnreaped,
                           kLongGrace, "terminated", SIGTERM, 10},
        RestrictedKillCase{"no_pidfd_no_readlink_ends_unreaped",
                           {{"pidfd_open", "ENOSYS"}, {kReadlinkCall, "ENOSYS"}},
                           Target::EndsUnreaped, kLongGrace, "terminated", SIGTERM, 10},
        RestrictedKillCase{"no_pidfd_outlives_grace", {{"pidfd_open", "ENOSYS"}},
                           Target::IgnoresSigterm, kShortGrace, "killed", SIGKILL, 10},
        RestrictedKillCase{"no_pidfd_stopped", {{"pidfd_open", "EPERM"}},
                           Target::StoppedWithHandler, kLongGrace, "terminated",
                           kHandlerRan << 8, 10},
        RestrictedKillCase{"no_pidfd_signal_enosys_ends", {{"pidfd_send_signal", "ENOSYS"}},
                           Target::EndsUnreaped, kLongGrace, "terminated", SIGTERM, 10},
        RestrictedKillCase{"no_pidfd_signal_eperm_ends", {{"pidfd_send_signal", "EPERM"}},
                           Target::EndsUnreaped, kLongGrace, "terminated", SIGTERM, 10},
        RestrictedKillCase{"no_pidfd_signal_enosys_killed", {{"pidfd_send_signal", "ENOSYS"}},
                           Target::IgnoresSigterm, kShortGrace, "killed", SIGKILL, 10},
        RestrictedKillCase{"no_pidfd_signal_eperm_killed", {{"pidfd_send_signal", "EPERM"}},
                           Target::IgnoresSigterm, kShortGrace, "killed", SIGKILL, 10},
        RestrictedKillCase{"no_pidfd_signal_stopped", {{"pidfd_send_signal", "EPERM"}},
                           Target::StoppedWithHandler, kLongGrace, "terminated",
                           kHandlerRan << 8, 10},
        // A zombie leader with a working thread leads a running process: it must be ended, not
        // taken for dead.
        RestrictedKillCase{"no_pidfd_enosys_leader_exited", {{"pidfd_open", "ENOSYS"}},
                           Target::LeaderExited, kLongGrace, "terminated",
                           kLeaderExitsHandlerRan << 8, 10},
        RestrictedKillCase{"no_pidfd_eperm_leader_exited", {{"pidfd_open", "EPERM"}},
                           Target::LeaderExited, kLongGrace, "terminated",
                           kLeaderExitsHandlerRan << 8, 10},
        RestrictedKillCase{"no_pidfd_signal_leader_exited", {{"pidfd_send_signal", "EPERM"}},
                           Target::LeaderExited, kLongGrace, "terminated",
                           kLeaderExitsHandlerRan << 8, 10},
        // Without poll the pidfd's readiness cannot be waited for; the end must still be seen at
        // once, not when the grace runs out (which the hang guard would catch).
        RestrictedKillCase{"no_poll_eperm_zombie", {{kPollCall, "EPERM"}}, Target::Zombie,
                           kLongGrace, "already_dead", 7 << 8, 10},
        RestrictedKillCase{"no_poll_enosys_zombie", {{kPollCall, "ENOSYS"}}, Target::Zombie,
                           kLongGrace, "already_dead", 7 << 8, 10},
        RestrictedKillCase{"no_poll_eperm_ends_unreaped", {{kPollCall, "EPERM"}},
                           Target::EndsUnreaped, kLongGrace, "terminated", SIGTERM, 10},
        RestrictedKillCase{"no_poll_enosys_ends_unreaped", {{kPollCall, "ENOSYS"}},
                           Target::EndsUnreaped, kLongGrace, "terminated", SIGTERM, 10},
        RestrictedKillCase{"no_poll_leader_exited", {{kPollCall, "ENOSYS"}}, Target::LeaderExited,
                           kLongGrace, "terminated", kLeaderExitsHandlerRan << 8, 10},
        RestrictedKillCase{"no_poll_outlives_grace", {{kPollCall, "EPERM"}}, Target::IgnoresSigterm,
                           kShortGrace, "killed", SIGKILL, 10},
        // A status file longer than a read of 16 KiB: the thread count comes from the stat file,
        // which no process can stretch.
        RestrictedKillCase{"no_pidfd_zombie_in_many_groups", {{"pidfd_open", "EPERM"}},
                           Target::ZombieInManyGroups, kLongGrace, "already_dead", 7 << 8, 10},
        // One free descriptor (0 to 2 are open): the pidfd takes it, not /proc's directory, and
        // an end is still seen at once.
        RestrictedKillCase{"one_free_descriptor_zombie", {}, Target::Zombie, kLongGrace,
                           "already_dead", 7 << 8, 10, 4},
        RestrictedKillCase{"one_free_descriptor_ends_unreaped", {}, Target::EndsUnreaped,
                           kLongGrace, "terminated", SIGTERM, 10, 4},
        RestrictedKillCase{"one_free_descriptor_leader_exited", {}, Target::LeaderExited,
                           kLongGrace, "terminated", kLeaderExitsHandlerRan << 8, 10, 4}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The calls kill has a way around, each refused with the errors a filter or a tracer may answer
// besides EPERM and ENOSYS: none of them is one the call gives by itself, so the way around is
// taken, and the answer is the documented one.
std::vector<RestrictedKillCase> other_refusal_cases() {
  std::vector<RestrictedKillCase> cases;
  for (const char* error : {"EACCES", "EINVAL", "EFAULT", "EAGAIN", "ENOMEM", "EBADF", "EIO"}) {
    const std::string suffix = std::string("_") + error;
    cases.push_back({"pidfd_signal_ends" + suffix,
                     {{"pidfd_send_signal", error}},
                     Target::EndsUnreaped,
                     kLongGrace,
                     "terminated",
                     SIGTERM,
                     10});
    cases.push_back({"pidfd_signal_killed" + suffix,
                     {{"pidfd_send_signal", error}},
                     Target::IgnoresSigterm,
                     kShortGrace,
                     "killed",
                     SIGKILL,
                     10});
    cases.push_back({"no_pidfd_ends" + suffix,
                     {{"pidfd_open", error}},
                     Target::EndsUnreaped,
                     kLongGrace,
                     "terminated",
                     SIGTERM,
                     10});
    cases.push_back({"no_pidfd_no_readlink_zombie" + suffix,
                     {{"pidfd_open", error}, {kReadlinkCall, error}},
                     Target::Zombie,
                     kLongGrace,
                     "already_dead",
                     7 << 8,
                     10});
    cases.push_back({"no_poll_ends" + suffix,
                     {{kPollCall, error}},
                     Target::EndsUnreaped,
                     kLongGrace,
                     "terminated",
                     SIGTERM,
                     10});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(OtherErrors, RestrictedKill, ::testing::ValuesIn(other_refusal_cases()),
                         [](const auto& info) { return info.param.name; });

// Exit codes of the reuse scenario below, one per check that can fail.
enum ReuseCode {
  kReusePassed = 0,
  // Passed, and the newcomer started within the clock tick in which the target started, so that
  // their start times in /proc are the same: only the pinned directory tells them apart.
  kReusePassedInOneTick = 1,
  kNoProcMount = 10,
  kNoTargetId,
  kTargetNotEndedBySigterm,
  kLastPidNotSet,
  kNewcomerNotOnTheTargetsId,
  kWrongAnswer,
  kNewcomerSignalled,
  kNewcomerEnded,
  kReuseSetupFailed,
  kNoNamespace = 77,
};

// Where the newcomer writes the number of every signal it receives.
int newcomer_marks = -1;

void note_signal(int signal) {
  const char mark = static_cast<char>(signal);
  (void)!::write(newcomer_marks, &mark, 1);
}

// A process that records each catchable signal it receives and otherwise waits. It is born with
// every signal blocked, so that none is lost before its handlers are in place.
[[noreturn]] void run_newcomer() {
  for (const int signal : {SIGTERM, SIGCONT, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
    struct sigaction action {};
    action.sa_handler = note_signal;
    ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (;;) ::pause();
}

// The clock tick (of the 100 Hz clock that /proc's start times count) that CLOCK_BOOTTIME is
// in: a process's start time is its start on that clock, in ticks.
int64_t boot_tick() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return (int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec) / 10'000'000;
}

// Returns just after a tick has begun, so that what follows has the most of one tick to run in.
void wait_for_a_tick_to_begin() {
  const int64_t start = boot_tick();
  while (boot_tick() == start) {
  }
}

// Runs as the first process of a PID namespace and a mount namespace of its own, with /proc
// mounted afresh so that it shows this namespace. The tool, with pidfd_open refused, is asked to
// end the target (not necessarily id 2: a sanitizer runtime's threads take ids of this namespace
// too); the target ends on SIGTERM and is reaped at once, and its id is handed to a newcomer
// before the tool's first poll, as soon as can be after the target started. The tool must answer
// `terminated` and send the newcomer nothing. What the tool printed goes to `report`.
int reused_id_scenario(std::vector<std::string> tool_argv, int report) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return kNoProcMount;
  int out[2], marks[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(marks, O_CLOEXEC | O_NONBLOCK) != 0)
    return kReuseSetupFailed;

  wait_for_a_tick_to_begin();
  const int64_t target_tick = boot_tick();
  const pid_t target = fork_pausing_child();
  if (target < 2) return kNoTargetId;
  const std::string target_id = std::to_string(target);
  for (size_t i = 1; i < tool_argv.size(); ++i)
    if (tool_argv[i - 1] == "--pid") tool_argv[i] = target_id;
  std::vector<char*> argv;
  for (const std::string& word : tool_argv) argv.push_back(const_cast<char*>(word.data()));
  argv.push_back(nullptr);
  // Inside the namespace scenario, as its other forks (see reused_id_scenario's caller).
  const pid_t tool = ::fork();
  if (tool == 0) {
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const int status = reap(target);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) return kTargetNotEndedBySigterm;
  // The tool is held while the id changes hands, so that its next probe meets the newcomer.
  ::kill(tool, SIGSTOP);
  int tool_status = 0;
  const bool tool_held =
      ::waitpid(tool, &tool_status, WUNTRACED) == tool && WIFSTOPPED(tool_status);

  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  if (!hand_out_next(target)) return kLastPidNotSet;
  const pid_t newcomer = ::fork();
  if (newcomer == 0) {
    newcomer_marks = marks[1];
    run_newcomer();
  }
  const bool in_one_tick = boot_tick() == target_tick;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (tool_held) ::kill(tool, SIGCONT);

  const std::string answer = helpers::read_all(out[0]);
  if (tool_held) reap(tool);
  (void)!::write(report, answer.data(), answer.size());
  char mark;
  const bool signalled = ::read(marks[0], &mark, 1) == 1;
  const bool newcomer_running = ::waitpid(newcomer, nullptr, WNOHANG) == 0;
  if (newcomer != target) return kNewcomerNotOnTheTargetsId;
  if (answer != "{\"method\":\"terminated\",\"pid\":" + target_id + ",\"success\":true}\n")
    return kWrongAnswer;
  if (signalled) return kNewcomerSignalled;
  if (!newcomer_running) return kNewcomerEnded;
  return in_one_tick ? kReusePassedInOneTick : kReusePassed;
}

// How pidfd_open is refused.
class RestrictedKillReuse : public ProcessHygiene,
                            public ::testing::WithParamInterface<const char*> {};

// One run of the scenario in namespaces of its own: its code, and what the tool answered.
struct ReuseAttempt {
  int code;
  std::string answer;
};

ReuseAttempt attempt_reuse(const std::vector<std::string>& tool_argv) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {kReuseSetupFailed, ""};
  // The forks of this scenario are its own, not run_in_child's: the new PID namespace hands out
  // ids in order (its first fork is its init, the newcomer must get the id that was set up for
  // it), and inside it every failure must come back as an exit code through `outer`, where
  // run_in_child's pipes and aborts would take ids and end the namespace.
  const pid_t outer = ::fork();
  if (outer < 0) return {kReuseSetupFailed, ""};
  if (outer == 0) {
    // Only children of the caller enter the new PID namespace: the next fork is its first
    // process, and the whole namespace ends with it.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
    const pid_t init = ::fork();
    if (init == 0) ::_exit(reused_id_scenario(tool_argv, report[1]));
    const int init_status = reap(init);
    ::_exit(WIFEXITED(init_status) ? WEXITSTATUS(init_status) : kReuseSetupFailed);
  }
  ::close(report[1]);
  std::string answer = helpers::read_all(report[0]);
  ::close(report[0]);
  const int status = reap(outer);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : kReuseSetupFailed, std::move(answer)};
}

// Whatever the timing: attempts go on until one has handed the id on within the target's clock
// tick, where the start times cannot tell the two apart, and every attempt must pass. Starting
// the tool takes longer than a tick on a loaded machine, so a few attempts are made here; the
// unit test of the kill calls, which pins within microseconds, mostly reaches one tick at once.
TEST_P(RestrictedKillReuse, NeverReachesTheProcessThatTookOverTheId) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own needs root";
  const ToolInvocation tool =
      tool_with_refused_calls({{"pidfd_open", GetParam()}}, {"kill", "--pid", "2", "--grace", "3"});
  std::vector<std::string> tool_argv = tool.argv;
  tool_argv[0] = tool.program;
  constexpr int kMostAttempts = 5;
  int attempts = 0;
  int in_one_tick = 0;
  while (attempts < kMostAttempts && in_one_tick == 0) {
    const ReuseAttempt attempt = attempt_reuse(tool_argv);
    ++attempts;
    if (attempt.code == kNoNamespace) GTEST_SKIP() << "no PID namespace to be had here";
    if (attempt.code == kNoProcMount) GTEST_SKIP() << "/proc cannot be mounted here";
    if (attempt.code == kReusePassedInOneTick) {
      ++in_one_tick;
      continue;
    }
    ASSERT_EQ(attempt.code, kReusePassed)
        << "attempt " << attempts << "; the tool answered: " << attempt.answer;
  }
  // A machine too slow to hand the id on within one tick still shows the later handover.
  if (in_one_tick == 0)
    std::cout << "no attempt of " << attempts << " handed the id on within one clock tick\n";
}

INSTANTIATE_TEST_SUITE_P(NoPidfd, RestrictedKillReuse, ::testing::Values("ENOSYS", "EPERM"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zelvan::testing
