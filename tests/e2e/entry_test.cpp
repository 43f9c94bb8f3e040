#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/failure_report.h"
#include "support/process_hygiene.h"
#include "support/refused_calls.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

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

// Where /dev/null cannot be opened (a bare chroot or container has none) a closed standard
// descriptor stays closed, and the tool's own pipes would take its number: it reports that and
// runs nothing, with the status of an internal failure instead of an abort.
TEST_F(StartUp, NoNullDeviceForAClosedDescriptorIsReportedWithStatus101) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime opens files of its own before the tool starts";
#endif
  const struct {
    const char* error;
    const char* text;
  } cases[] = {{"ENOENT", "No such file or directory \\(os error 2\\)"},
               {"EPERM", "Operation not permitted \\(os error 1\\)"}};
  for (const auto& c : cases) {
    ToolInvocation invocation =
        tool_with_refused_calls({{"openat", c.error}}, {"exec", "--cmd", "true"});
    invocation.stdin_setup = StreamSetup::Closed;
    const ToolRun run = run_tool(invocation);
    if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.exit_status, 101) << c.error;
    EXPECT_EQ(run.out, "") << c.error;
    // The surroundings, not the tool, are at fault: the last line says what to do.
    const std::regex report("\nthread 'main' \\(" + std::to_string(run.pid) +
                            "\\) panicked at src/entry/entry\\.cpp:[0-9]+:[0-9]+:\n"
                            "failed to open /dev/null for a closed standard descriptor: " +
                            c.text + "\n" + regex_quoted(kEnvironmentHint));
    EXPECT_TRUE(std::regex_match(run.err, report)) << c.error << ": " << run.err;
  }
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
                          "failed printing to stdout: Broken pipe \\(os error 32\\)\n" +
                          regex_quoted(kEnvironmentHint));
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
    const std::regex report(
        "\nthread 'main' \\(([0-9]+)\\) has overflowed its stack\n"
        "fatal runtime error: stack overflow, aborting\n");
    EXPECT_TRUE(std::regex_match(run.err, report)) << kib << ": " << run.err;
  }
}

}  // namespace
}  // namespace zelvan::testing
