#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

// A process of ours that has exited and been reaped, so its id is free (for a while).
int unused_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

struct StatusCase {
  std::string pid;
  std::string line;
};

class StatusEndToEnd : public ProcessHygiene {};

TEST_F(StatusEndToEnd, AnswersOneLineWithStatusZero) {
  const std::string own = std::to_string(::getpid());
  const std::string gone = std::to_string(unused_pid());
  const StatusCase cases[] = {
      {own, "{\"alive\":true,\"pid\":" + own + "}\n"},
      {gone, "{\"alive\":false,\"pid\":" + gone + "}\n"},
      // 0 probes the tool's own process group, 4294967295 every process it may signal.
      {"0", "{\"alive\":true,\"pid\":0}\n"},
      {"4294967295", "{\"alive\":true,\"pid\":4294967295}\n"},
      {"+7", ::kill(7, 0) == 0 ? "{\"alive\":true,\"pid\":7}\n" : "{\"alive\":false,\"pid\":7}\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool({"status", "--pid", c.pid});
    EXPECT_EQ(run.exit_status, 0) << c.pid;
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(StatusEndToEnd, ZombieStillAnswersTheProbe) {
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ::usleep(50 * 1000);
  const ToolRun run = run_tool({"status", "--pid", std::to_string(zombie)});
  ::waitpid(zombie, nullptr, 0);
  EXPECT_EQ(run.out, "{\"alive\":true,\"pid\":" + std::to_string(zombie) + "}\n");
}

class StartUp : public ProcessHygiene {};

TEST_F(StartUp, ClosedStandardDescriptorsBehaveAsTheNullDevice) {
  // With descriptor 1 closed the result line goes to the null device, and the run still ends well.
  ToolInvocation stdout_closed;
  stdout_closed.argv = {"zelvan-proc", "status", "--pid", "1"};
  stdout_closed.stdout_setup = StreamSetup::Closed;
  const ToolRun run = run_tool(stdout_closed);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");

  // With all three closed the tool still runs to its end (its result goes to the null device).
  ToolInvocation all_closed;
  all_closed.argv = {"zelvan-proc", "status", "--pid", "1"};
  all_closed.stdin_setup = StreamSetup::Closed;
  all_closed.stdout_setup = StreamSetup::Closed;
  all_closed.stderr_setup = StreamSetup::Closed;
  EXPECT_EQ(run_tool(all_closed).exit_status, 0);
}

class ResultOutput : public ProcessHygiene {};

TEST_F(ResultOutput, ClosedReaderGivesStatus101AndTheReport) {
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "status", "--pid", "1"};
  invocation.stdout_setup = StreamSetup::DeadReader;
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_EQ(run.signal, 0);
  const std::regex report("\nthread 'main' \\(" + std::to_string(run.pid) +
                          "\\) panicked at src/entry/result_output\\.cpp:[0-9]+:[0-9]+:\n"
                          "failed printing to stdout: Broken pipe \\(os error 32\\)\n"
                          "note: [^\n]+\n");
  EXPECT_TRUE(std::regex_match(run.err, report)) << run.err;
}

class StackOverflowGuard : public ProcessHygiene {};

TEST_F(StackOverflowGuard, ReportsTheThreadAndAborts) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer's own handler reports overflows in this build";
#endif
  for (const std::string where : {"main", "thread"}) {
    ToolInvocation invocation;
    invocation.program = helper_path("overflow_stack");
    invocation.argv = {"overflow_stack", where};
    const ToolRun run = run_tool(invocation);
    EXPECT_EQ(run.signal, SIGABRT) << where;
    const std::regex report("\nthread '" + std::string(where == "main" ? "main" : "<unnamed>") +
                            "' \\(([0-9]+)\\) has overflowed its stack\n"
                            "fatal runtime error: stack overflow, aborting\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.err, match, report)) << run.err;
    EXPECT_EQ(match[1] == std::to_string(run.pid), where == "main");
  }
}

// The main thread's guard follows the stack limit the process started with, whichever it is:
// one the C library sized its thread stacks after, and the one that it cannot tell from
// unlimited.
TEST_F(StackOverflowGuard, FollowsTheStackLimitOfTheMainThread) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer's own handler reports overflows in this build";
#endif
  for (const std::string kib : {"4096", "2048", "12288"}) {
    ToolInvocation invocation;
    invocation.program = helper_path("overflow_stack");
    invocation.argv = {"overflow_stack", "main-limit", kib};
    const ToolRun run = run_tool(invocation);
    EXPECT_EQ(run.signal, SIGABRT) << kib;
    const std::regex report("\nthread 'main' \\(([0-9]+)\\) has overflowed its stack\n"
                            "fatal runtime error: stack overflow, aborting\n");
    EXPECT_TRUE(std::regex_match(run.err, report)) << kib << ": " << run.err;
  }
}

}  // namespace
}  // namespace zelvan::testing
