// End-to-end runs of `exec` with a scriptable child (tests/helpers/exec_child.cpp). Result lines
// are compared whole, byte for byte, with only the duration's digits replaced by "D" once their
// shape has been checked.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/exec_document.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

// `zelvan-proc exec --cmd exec_child` followed by `options` and, as --arg words, `child`.
ToolInvocation exec_of(std::vector<std::string> child, std::vector<std::string> options = {}) {
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "exec", "--cmd", helper_path("exec_child")};
  for (auto& option : options) invocation.argv.push_back(std::move(option));
  for (auto& word : child) {
    invocation.argv.push_back("--arg");
    invocation.argv.push_back(std::move(word));
  }
  invocation.hang_guard_seconds = 30;
  return invocation;
}

struct Case {
  const char* name;
  std::vector<std::string> child;
  std::vector<std::string> options;
  std::string expected;
  std::string tool_input = "";
};

// Whatever the run, the tool ends with status 0, one line on standard output and nothing on
// standard error; the test process is left without descriptors or children of the run.
class Exec : public ProcessHygiene {
 protected:
  NormalisedExecLine run_expecting(const ToolInvocation& invocation, const std::string& expected) {
    const ToolRun run = run_tool(invocation);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    const NormalisedExecLine line = normalise_exec_line(run.out);
    EXPECT_GE(line.duration_ms, 0) << run.out;
    EXPECT_TRUE(line.shape == expected) << line.shape.substr(0, 600);
    return line;
  }
  // Each case is one run: the child's actions, the tool's options, the tool's own input.
  void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ToolInvocation invocation = exec_of(c.child, c.options);
      invocation.stdin_data = c.tool_input;
      run_expecting(invocation, c.expected);
    }
  }
};

TEST_F(Exec, OutcomesAndCodes) {
  // Laid out by hand, one case to a row.
  // clang-format off
  run_cases({
      {"exit code with both streams", {"out", "out\n", "err", "err\n", "exit", "3"}, {},
       exec_document(3, "err\\n", "out\\n", false)},
      {"standard error does not decide success", {"err", "warning\n"}, {},
       exec_document(0, "warning\\n", "", true)},
      {"death by a signal keeps the output", {"out", "partial", "err", "e", "signal", "9"}, {},
       exec_document(-1, "e", "partial", false)},
      {"control bytes", {"out-hex", "09000162080c0d1b7f22", "err-hex", "5c2f"}, {},
       exec_document(0, "\\\\/", "\\t\\u0000\\u0001b\\b\\f\\r\\u001b\x7f\\\"", true)},
      {"invalid UTF-8 becomes U+FFFD", {"out-hex", "61ff62", "err-hex", "e282"}, {},
       exec_document(0, "\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b", true)},
      {"environment overrides",
       {"env", "A", "env", "B", "env", "C", "env", "NOEQUALS", "env", "HOME"},
       {"--env", "A=b=c", "--env", "B=", "--env", "C=1", "--env", "C=2", "--env", "NOEQUALS",
        "--env", "HOME=/elsewhere"},
       exec_document(0, "", "A=b=c\\nB=\\nC=2\\nNOEQUALS unset\\nHOME=/elsewhere\\n", true)},
  });
  // clang-format on
}

TEST_F(Exec, StandardInputAsTheChildSeesIt) {
  const std::vector<std::string> describe = {"describe-stdin"};
  // Laid out by hand, one case to a row.
  // clang-format off
  run_cases({
      {"no payload: the null device", describe, {}, exec_document(0, "", "null:", true), "unread"},
      {"empty --stdin: an empty pipe", describe, {"--stdin="}, exec_document(0, "", "pipe:", true)},
      {"--stdin text", describe, {"--stdin", "abc\n"}, exec_document(0, "", "pipe:abc\\n", true)},
      {"--stdin-pipe", describe, {"--stdin-pipe"}, exec_document(0, "", "pipe:hello", true), "hello"},
      {"--stdin-pipe with empty input", describe, {"--stdin-pipe"},
       exec_document(0, "", "null:", true), ""},
      // Delivered as they are; only the capture of the child's output replaces the byte.
      {"--stdin-pipe with invalid UTF-8", describe, {"--stdin-pipe"},
       exec_document(0, "", "pipe:ok\xEF\xBF\xBD", true), "ok\xFF"},
      {"--stdin beats --stdin-pipe", describe, {"--stdin", "abc", "--stdin-pipe"},
       exec_document(0, "", "pipe:abc", true), "zzz"},
      {"a payload the child never reads", {"out", "done"}, {"--stdin", "ignored"},
       exec_document(0, "", "done", true)},
  });
  // clang-format on
}

TEST_F(Exec, LaunchFailures) {
  const std::string missing = "Failed to spawn: No such file or directory (os error 2)";
  const TempDir dir("exec");
  const std::string not_executable = dir / "plain";
  std::ofstream(not_executable) << "data\n";
  ::chmod(not_executable.c_str(), 0644);

  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"exec", "--cmd", "/nonexistent/program"}, exec_document(-1, missing, "", false)},
      {{"exec", "--cmd", "echo hi"}, exec_document(-1, missing, "", false)},
      {{"exec", "--cmd", helper_path("exec_child"), "--cwd", "/nonexistent/dir"},
       exec_document(-1, missing, "", false)},
      {{"exec", "--cmd", not_executable},
       exec_document(-1, "Failed to spawn: Permission denied (os error 13)", "", false)},
  };
  for (const auto& c : cases) {
    ToolInvocation invocation;
    invocation.argv = {"zelvan-proc"};
    invocation.argv.insert(invocation.argv.end(), c.args.begin(), c.args.end());
    run_expecting(invocation, c.expected);
  }
}

TEST_F(Exec, SeveralMebibytesOnBothStreamsAtOnce) {
  const size_t size = 6 * 1024 * 1024;
  std::string pattern(size, '\0');
  for (size_t i = 0; i < size; ++i) pattern[i] = static_cast<char>('a' + i % 26);
  run_expecting(exec_of({"out-bytes", std::to_string(size), "err-bytes", std::to_string(size),
                         "out-bytes", "7"}),
                exec_document(0, pattern, pattern + "abcdefg", true));
}

TEST_F(Exec, TimeLimits) {
  const std::vector<std::string> sleeper = {"sleep", "20000"};
  // Laid out by hand, one case to a row.
  // clang-format off
  run_cases({
      {"output before the limit is kept", {"out", "o", "err", "e", "sleep", "20000"},
       {"--timeout", "1.5"},
       exec_document(-1, "Command timed out after 1.5 seconds\\ne", "o", false)},
      {"zero", sleeper, {"--timeout", "0"},
       exec_document(-1, "Command timed out after 0 seconds\\n", "", false)},
      {"negative acts as zero", sleeper, {"--timeout=-5"},
       exec_document(-1, "Command timed out after -5 seconds\\n", "", false)},
      {"NaN acts as zero", sleeper, {"--timeout", "NaN"},
       exec_document(-1, "Command timed out after NaN seconds\\n", "", false)},
      {"infinite: no limit", {"sleep", "100", "out", "done"}, {"--timeout", "inf"},
       exec_document(0, "", "done", true)},
      {"beyond 2^64 seconds: no limit", {"out", "done"}, {"--timeout", "1e30"},
       exec_document(0, "", "done", true)},
      {"a stopped child is still running", {"out", "x", "stop"}, {"--timeout", "0.3"},
       exec_document(-1, "Command timed out after 0.3 seconds\\n", "x", false)},
  });
  // clang-format on
}

TEST_F(Exec, TheLimitBoundsDeliveryToAChildThatNeverReads) {
  ToolInvocation invocation = exec_of({"sleep", "60000"}, {"--stdin-pipe", "--timeout", "1"});
  invocation.stdin_data = std::string(1024 * 1024, 'x');
  const NormalisedExecLine line = run_expecting(
      invocation, exec_document(-1, "Command timed out after 1 seconds\\n", "", false));
  EXPECT_GE(line.duration_ms, 1000.0);
}

// A descendant that keeps the child's output streams open must not hold the result back: the
// run ends long before the descendant would, with the child's own output complete. The test
// adopts orphans so that it can end the descendant and reap it.
TEST_F(Exec, ABackgroundDescendantDoesNotHoldTheResult) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const TempDir dir("exec");
  const std::string pidfile = dir / "descendant";
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const struct {
    std::vector<std::string> child;
    std::vector<std::string> options;
    std::string expected;
    // Laid out by hand, one case to a row.
    // clang-format off
  } cases[] = {
      {{"out", "a\n", "background", "60000", pidfile, "out-bytes", "200000", "err", "bye"}, {},
       exec_document(0, "bye", "a\\n" + big, true)},
      {{"background", "60000", pidfile, "out", "b", "sleep", "60000"}, {"--timeout", "0.5"},
       exec_document(-1, "Command timed out after 0.5 seconds\\n", "b", false)},
  };
  // clang-format on
  for (const auto& c : cases) {
    ToolInvocation invocation = exec_of(c.child, c.options);
    invocation.hang_guard_seconds = 20;
    run_expecting(invocation, c.expected);
    const pid_t descendant = static_cast<pid_t>(std::atoi(file_text(pidfile).c_str()));
    ASSERT_GT(descendant, 0);
    EXPECT_EQ(::kill(descendant, 0), 0) << "the descendant is left running";
    ::kill(descendant, SIGKILL);
    EXPECT_EQ(::waitpid(descendant, nullptr, 0), descendant);
    ::unlink(pidfile.c_str());
  }
}

}  // namespace
}  // namespace zelvan::testing
