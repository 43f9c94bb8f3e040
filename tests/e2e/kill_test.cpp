#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/kill_spawn_support.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

enum class Target {
  Unused,
  EndsOnSigterm,
  IgnoresSigterm,
  Zombie,
  StoppedBySigstop,
  StoppedBySigtstp
};

// The process the tool is asked to end, and the child of this test whose wait status tells
// how it ended.
struct Started {
  pid_t target = -1;
  pid_t reaped = -1;
};

// A target whose own parent reaps it as soon as it ends, as a real parent would; otherwise
// it stays a zombie, which still answers signal 0. The parent exits with the target's wait
// status folded into an exit code: 128 + signal, or the target's exit status.
Started start_reaped_target() {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t parent = start_in_child([&] {
                         const pid_t target = fork_pausing_child();
                         (void)!::write(report[1], &target, sizeof target);
                         const int status = reap(target);
                         return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
                       }).pid;
  ::close(report[1]);
  pid_t target = -1;
  if (::read(report[0], &target, sizeof target) != sizeof target) target = -1;
  ::close(report[0]);
  return {target, parent};
}

Started start_target(Target kind) {
  switch (kind) {
    case Target::Unused:
      // The id of a process that has ended and been reaped.
      return {run_in_child([] { return 0; }).pid, -1};
    case Target::EndsOnSigterm:
      return start_reaped_target();
    case Target::IgnoresSigterm: {
      const pid_t pid = start_sigterm_ignoring_child();
      return {pid, pid};
    }
    case Target::Zombie: {
      // Ended, and left unreaped until the tool is done.
      const pid_t pid = fork_zombie(7);
      return {pid, pid};
    }
    case Target::StoppedBySigstop:
    case Target::StoppedBySigtstp: {
      const pid_t pid = start_stopped_child(kind == Target::StoppedBySigstop ? SIGSTOP : SIGTSTP);
      return {pid, pid};
    }
  }
  return {};
}

struct KillCase {
  const char* name;
  Target target;
  std::vector<std::string> grace;
  const char* method;
  // The wait status of the reaped child: the target, or the parent that reported its end.
  int status;

  friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

class KillThroughTool : public ProcessHygiene, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillThroughTool, ReportsHowTheProcessEnded) {
  const KillCase& c = GetParam();
  const Started started = start_target(c.target);
  const pid_t pid = started.target;
  ASSERT_GT(pid, 0);
  std::vector<std::string> args{"kill", "--pid", std::to_string(pid)};
  args.insert(args.end(), c.grace.begin(), c.grace.end());
  const ToolRun run = run_tool(args);
  EXPECT_EQ(run.out, std::string(R"({"method":")") + c.method + R"(","pid":)" +
                         std::to_string(pid) + R"(,"success":true})" + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  if (started.reaped > 0) {
    EXPECT_EQ(reap(started.reaped), c.status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KillThroughTool,
    ::testing::Values(
        KillCase{"unused_id", Target::Unused, {}, "already_dead", 0},
        // Reported at the first poll, long before the default grace of 3 seconds runs out.
        KillCase{"ends_on_sigterm", Target::EndsOnSigterm, {}, "terminated", (128 + SIGTERM) << 8},
        KillCase{"ignores_sigterm", Target::IgnoresSigterm, {"--grace", "0.3"}, "killed", SIGKILL},
        KillCase{"no_grace", Target::IgnoresSigterm, {"--grace", "0"}, "killed", SIGKILL},
        KillCase{"negative_grace", Target::IgnoresSigterm, {"--grace=-1"}, "killed", SIGKILL},
        KillCase{"nan_grace", Target::IgnoresSigterm, {"--grace", "nan"}, "killed", SIGKILL},
        // Ended before the run, though unreaped: nothing is sent to it.
        KillCase{"zombie", Target::Zombie, {"--grace", "0.2"}, "already_dead", 7 << 8},
        // A stopped process holds SIGTERM pending: it must be let run to shut down gracefully
        // within the grace, not be killed at its end.
        KillCase{"stopped_by_sigstop",
                 Target::StoppedBySigstop,
                 {"--grace", "2"},
                 "terminated",
                 kHandlerRan << 8},
        KillCase{"stopped_by_sigtstp",
                 Target::StoppedBySigtstp,
                 {"--grace", "2"},
                 "terminated",
                 kHandlerRan << 8}),
    [](const auto& info) { return std::string(info.param.name); });

// The id as the tool is given it, for a test process group `group`.
struct GroupId {
  const char* name;
  uint32_t (*id)(pid_t group);

  friend void PrintTo(const GroupId& g, std::ostream* os) { *os << g.name; }
};

class KillGroupRefusal : public ProcessHygiene, public ::testing::WithParamInterface<GroupId> {};

// Run from inside a process group of the test's own, beside a sentinel: had the tool signalled
// the group, the sentinel (and the tool itself) would be gone.
TEST_P(KillGroupRefusal, LeavesTheGroupThatTheIdWouldNameAlone) {
  const pid_t sentinel = start_group_sentinel();
  ASSERT_GT(sentinel, 0);
  const std::string id = std::to_string(GetParam().id(sentinel));
  const ToolRun run = run_tool_in_group(sentinel, {"kill", "--pid", id, "--grace", "0"});
  EXPECT_EQ(run.out, R"({"error":"Invalid PID: )" + id +
                         R"( does not name a single process","pid":)" + id +
                         R"(,"success":false})" + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(still_running_after(sentinel, std::chrono::milliseconds(200)));
  ::kill(sentinel, SIGKILL);
  reap(sentinel);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, KillGroupRefusal,
    ::testing::Values(GroupId{"own_group", [](pid_t) -> uint32_t { return 0; }},
                      // Above 2147483647 the system reads the id as minus a group.
                      GroupId{
                          "negated_group",
                          [](pid_t group) -> uint32_t { return static_cast<uint32_t>(-group); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvan::testing
