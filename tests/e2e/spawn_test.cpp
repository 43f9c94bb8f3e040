/*
 * End-to-end checks of the tool's spawn command: what it answers, what its child gets on standard
 * input, and what ends up in the log. spawn_helper builds the arguments, the tool runs and exits,
 * and expect_launched turns its JSON answer into a pid. The tests then wait for that pid
 * themselves and read the log only after reap, when the child has finished writing. Where nothing
 * may be launched, the error answer is compared directly and the files on disk show how far the
 * tool got.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/kill_spawn_support.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A spawned child outlives the tool that started it. This test process becomes its reaper, so
// that it can see whether the child is still running, how it ended, and reap it.
class SpawnThroughTool : public ProcessHygiene {
 protected:
  void SetUp() override {
    // This has to be set before the tool runs: when the tool exits, its orphan goes to the nearest
    // subreaper among its ancestors, otherwise to init, where these tests could not wait for it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ProcessHygiene::SetUp();
  }
  void TearDown() override {
    ProcessHygiene::TearDown();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  std::string path(const char* name) const { return dir_ / name; }

  // The tool's whole answer must be the launched document; returns its pid.
  static pid_t expect_launched(const ToolRun& run) {
    // The -1 stays when the output does not begin with a pid. Callers must assert that the result
    // is positive before using it, because kill treats -1 as every process it may signal.
    pid_t pid = -1;
    std::sscanf(run.out.c_str(), R"({"pid":%d)", &pid);
    // sscanf ignores whatever follows the number, so the full text is rebuilt from it: pid 42
    // demands exactly {"pid":42,"success":true} and a newline.
    EXPECT_EQ(run.out, R"({"pid":)" + std::to_string(pid) + R"(,"success":true})" + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    return pid;
  }

  const TempDir dir_{"spawn-e2e"};
};

std::vector<std::string> spawn_helper(std::vector<std::string> args) {
  std::vector<std::string> words{"spawn", "--cmd", helper_path("spawn_child")};
  // Each word for the helper needs its own --arg, so {"touch", "m"} becomes --arg touch --arg m.
  for (auto& arg : args) words.insert(words.end(), {"--arg", std::move(arg)});
  return words;
}

TEST_F(SpawnThroughTool, ChildLeadsItsOwnSessionAndOutlivesTheToolAndItsGroupsHangUp) {
  const pid_t sentinel = start_group_sentinel();
  ASSERT_GT(sentinel, 0);
  const pid_t pid = expect_launched(run_tool_in_group(sentinel, spawn_helper({"hold"})));
  ASSERT_GT(pid, 0);
  // A process whose session id equals its own pid is a session leader, so the child did not stay
  // in the tool's session.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(run_tool({"status", "--pid", std::to_string(pid)}).out,
            R"({"alive":true,"pid":)" + std::to_string(pid) + "}\n");

  // The hang-up reaches the group the tool ran in, but not the child.
  ASSERT_EQ(::kill(-sentinel, SIGHUP), 0);
  // The sentinel's death by SIGHUP proves that the signal was delivered, without which the child's
  // survival would show nothing.
  const int sentinel_status = reap(sentinel);
  EXPECT_TRUE(WIFSIGNALED(sentinel_status) && WTERMSIG(sentinel_status) == SIGHUP);
  EXPECT_TRUE(still_running_after(pid, std::chrono::milliseconds(200)));

  ::kill(pid, SIGKILL);
  // Ending by SIGKILL also shows that the child had not ended in some other way before.
  const int status = reap(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(SpawnThroughTool, LogIsTruncatedAndTakesBothStreamsInTheOrderWritten) {
  // The old text has 52 bytes and the expected log 28, so a log opened without truncation would
  // keep a 24-byte tail.
  write_file(path("child.log"), "an older and much longer text that must not survive\n");
  std::vector<std::string> args = spawn_helper({"both"});
  args.insert(args.end(), {"--log", path("child.log")});
  const pid_t pid = expect_launched(run_tool(args));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(reap(pid), 0);
  // The runner starts the tool with its standard streams only, and the log's own descriptors
  // do not reach the child: it has its standard streams and nothing else.
  EXPECT_EQ(file_text(path("child.log")), "out 1\nerr 1\nout 2\nfds 0 1 2\n");
}

TEST_F(SpawnThroughTool, WithoutLogTheChildsOutputReachesNobody) {
  const pid_t pid = expect_launched(run_tool(spawn_helper({"both"})));
  ASSERT_GT(pid, 0);
  // It wrote everything (into the null device) and ended well.
  EXPECT_EQ(reap(pid), 0);
}

TEST_F(SpawnThroughTool, LogInAMissingFolderLaunchesNothing) {
  std::vector<std::string> args = spawn_helper({"touch", path("marker")});
  args.insert(args.end(), {"--log", path("missing/child.log")});
  const ToolRun run = run_tool(args);
  EXPECT_EQ(
      run.out,
      R"j({"error":"Failed to open log file: No such file or directory (os error 2)","success":false})j"
      "\n");
  EXPECT_EQ(run.err, "");
  // A refused launch still exits with 0; the failure is told by the success field alone.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_FALSE(exists(path("marker")));
}

// The log is opened before the program is started, so a failed launch has already emptied it.
TEST_F(SpawnThroughTool, MissingProgramLeavesTheLogTruncated) {
  write_file(path("child.log"), "old\n");
  const ToolRun run =
      run_tool({"spawn", "--cmd", path("no-such-program"), "--log", path("child.log")});
  EXPECT_EQ(
      run.out,
      R"j({"error":"Failed to spawn: No such file or directory (os error 2)","success":false})j"
      "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(exists(path("child.log")));
  EXPECT_EQ(file_text(path("child.log")), "");
}

// One way of giving the child its input: options are added to the spawn command, and tool_input is
// what the tool itself receives on standard input.
struct PayloadCase {
  const char* name;
  std::vector<std::string> options;
  std::string tool_input;
  // What the child saw: "pipe:" and the bytes it read, or "not a pipe:".
  std::string child_saw;

  friend void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }
};

class SpawnPayload : public SpawnThroughTool, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(SpawnPayload, ReachesTheChildThenEndOfFile) {
  const PayloadCase& c = GetParam();
  ToolInvocation invocation;
  invocation.argv = spawn_helper({"stdin"});
  // ToolInvocation carries the full argv, so the program name goes first; the plain vector given
  // to run_tool elsewhere leaves it out.
  invocation.argv.insert(invocation.argv.begin(), "zelvan-proc");
  invocation.argv.insert(invocation.argv.end(), {"--log", path("child.log")});
  invocation.argv.insert(invocation.argv.end(), c.options.begin(), c.options.end());
  invocation.stdin_data = c.tool_input;
  const pid_t pid = expect_launched(run_tool(invocation));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(reap(pid), 0);
  EXPECT_EQ(file_text(path("child.log")), c.child_saw);
}

// Larger than the 65536 bytes a Linux pipe holds by default, so it cannot be handed over in a
// single fill.
const std::string kLargePayload(300000, 'p');

// Empty input differs by source: an explicit empty --stdin= still gives the child a pipe, while an
// empty own input gives none. The bytes that are not UTF-8 contain a NUL, so their lengths are
// spelled out: 4, and 9 with the "pipe:" prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnPayload,
    ::testing::Values(PayloadCase{"given_text", {"--stdin", "two\nlines"}, "", "pipe:two\nlines"},
                      PayloadCase{"given_empty_text", {"--stdin="}, "", "pipe:"},
                      PayloadCase{"own_input", {"--stdin-pipe"}, "piped", "pipe:piped"},
                      PayloadCase{"own_input_larger_than_a_pipe",
                                  {"--stdin-pipe"},
                                  kLargePayload,
                                  "pipe:" + kLargePayload},
                      PayloadCase{"empty_own_input", {"--stdin-pipe"}, "", "not a pipe:"},
                      PayloadCase{"own_input_not_utf8",
                                  {"--stdin-pipe"},
                                  std::string("a\xff\0\xc3", 4),
                                  std::string("pipe:a\xff\0\xc3", 9)},
                      PayloadCase{
                          "given_text_wins", {"--stdin", "x", "--stdin-pipe"}, "y", "pipe:x"},
                      PayloadCase{"none", {}, "ignored", "not a pipe:"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvan::testing
