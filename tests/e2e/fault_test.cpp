// How the tool behaves when its surroundings are hostile: closed descriptors, too few
// descriptors, children that misbehave, a working directory that has gone, words that a shell
// would have read as commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "support/exec_document.h"
#include "support/json_reader.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

// A run that ends as exec results do: status 0, nothing on standard error, and one exec line,
// here with its duration normalised.
std::string exec_answer(const ToolRun& run) {
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return normalise_exec_line(run.out).shape;
}

ToolInvocation exec_of(std::vector<std::string> child) {
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "exec", "--cmd", helper_path("fault_child")};
  for (auto& word : child) {
    invocation.argv.push_back("--arg");
    invocation.argv.push_back(std::move(word));
  }
  return invocation;
}

class Faults : public ProcessHygiene {};

TEST_F(Faults, EveryStandardDescriptorClosed) {
  ToolInvocation invocation = exec_of({"args", "x"});
  invocation.stdin_setup = StreamSetup::Closed;
  invocation.stdout_setup = StreamSetup::Closed;
  invocation.stderr_setup = StreamSetup::Closed;
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_FALSE(run.hung);
}

TEST_F(Faults, TooFewDescriptorsForThePipes) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  ToolInvocation invocation = exec_of({"args", "x"});
  invocation.max_descriptors = 4;
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(exec_answer(run),
            exec_document(-1, "Failed to spawn: Too many open files (os error 24)", "", false));
}

TEST_F(Faults, ChildClosesItsOutputEarly) {
  const ToolRun run = run_tool(exec_of({"close-stdout", "early"}));
  EXPECT_EQ(exec_answer(run), exec_document(0, "early", "early", true));
}

TEST_F(Faults, ChildKilledBySignalMidWrite) {
  const ToolRun run = run_tool(exec_of({"die-mid-write", "200000"}));
  EXPECT_EQ(exec_answer(run), exec_document(-1, "", std::string(200000, 'y'), false));
}

// A caller that ignores SIGCHLD passes the ignore on to the tool. The tool still sees its child
// end, with its output and exit code, and the child starts with the default disposition.
TEST_F(Faults, InheritedIgnoredSigchld) {
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "exec",    "--cmd", helper_path("exec_child"),
                     "--arg",       "sigchld", "--arg", "out",
                     "--arg",       "hi",      "--arg", "exit",
                     "--arg",       "3"};
  invocation.ignored_signals = {SIGCHLD};
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(exec_answer(run), exec_document(3, "", "SIGCHLD default\\nhi", false));
}

TEST_F(Faults, WorkingDirectoryRemovedBeforeTheLaunch) {
  const TempDir removed("fault");
  const std::string& gone = removed.path();
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  ToolInvocation into_gone = exec_of({"args", "x"});
  into_gone.argv.insert(into_gone.argv.end(), {"--cwd", gone});
  EXPECT_EQ(
      exec_answer(run_tool(into_gone)),
      exec_document(-1, "Failed to spawn: No such file or directory (os error 2)", "", false));

  // The tool's own directory removed under it: absolute programs still run, relative ones are
  // not found.
  const TempDir absolute_cwd("fault");
  ToolInvocation absolute = exec_of({"args", "still here"});
  absolute.working_directory = absolute_cwd.path();
  absolute.remove_working_directory = true;
  EXPECT_EQ(exec_answer(run_tool(absolute)), exec_document(0, "", "still here\\n", true));
  ToolInvocation relative;
  relative.argv = {"zelvan-proc", "exec", "--cmd", "./fault_child"};
  const TempDir relative_cwd("fault");
  relative.working_directory = relative_cwd.path();
  relative.remove_working_directory = true;
  EXPECT_EQ(
      exec_answer(run_tool(relative)),
      exec_document(-1, "Failed to spawn: No such file or directory (os error 2)", "", false));
}

TEST_F(Faults, ShellMetacharactersReachTheProgramVerbatim) {
  const TempDir dir("fault");
  const std::string marker = dir / "touched";
  const std::vector<std::string> words = {"$(touch " + marker + ")",
                                          "`touch " + marker + "`",
                                          "; touch " + marker,
                                          "*",
                                          "a b  c",
                                          "'quoted' \"double\"",
                                          "| cat",
                                          "&& echo",
                                          "> " + marker,
                                          "$HOME",
                                          "\\n",
                                          "~"};
  std::vector<std::string> child = {"args"};
  child.insert(child.end(), words.begin(), words.end());
  std::string expected;
  for (const auto& word : words) expected += word + "\n";
  const ToolRun run = run_tool(exec_of(child));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  const auto members = read_result_line(run.out);
  ASSERT_TRUE(members) << run.out;
  EXPECT_EQ(members->at("stdout").text, expected);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a shell ran";

  // A whole command line given as the program is one program name, not a command.
  const ToolRun line = run_tool({"exec", "--cmd", "touch " + marker + "; true"});
  EXPECT_EQ(
      exec_answer(line),
      exec_document(-1, "Failed to spawn: No such file or directory (os error 2)", "", false));
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a shell ran";
}

}  // namespace
}  // namespace zelvan::testing
