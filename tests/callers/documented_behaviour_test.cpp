// Sentences of the documents held against the built tool. Each check names the sentences it
// stands for and fails when one of them is gone, so that a reworded sentence is checked again.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "callers/callers_support.h"
#include "cli/requests.h"
#include "support/child_run.h"
#include "sys/intervals.h"
#include "sys/unique_fd.h"

namespace zelvan::testing {
namespace {

// A sentence, or the piece of one that makes the claim, and the file it stands in.
struct Sentence {
  std::string file;  // relative to the repository
  std::string text;
};

// The text of a document with every run of blanks and line feeds made one space, so that a
// sentence is found however its lines are wrapped.
std::string flowing_text(const std::string& path) {
  std::string flowing;
  for (const char c : file_text(path)) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (flowing.empty() || flowing.back() == ' ')) continue;
    flowing += blank ? ' ' : c;
  }
  return flowing;
}

void expect_documented(const std::vector<Sentence>& sentences) {
  for (const Sentence& sentence : sentences) {
    EXPECT_NE(flowing_text(kSourceDir + "/" + sentence.file).find(sentence.text), std::string::npos)
        << sentence.file << " no longer says: " << sentence.text;
  }
}

// The line of a run that reached its result, without the line feed.
std::string answer(const std::vector<std::string>& args) {
  const ToolRun run = run_tool(args);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out.substr(0, run.out.find('\n'));
}

// The id of a process that has ended and been reaped.
std::string unused_pid() {
  return std::to_string(run_in_child([] { return 0; }).pid);
}

class DocumentedBehaviour : public ProcessHygiene {};

// A number of milliseconds as the documents write it, short ("100 ms") or long
// ("100 milliseconds").
std::string short_ms(std::chrono::milliseconds interval) {
  return std::to_string(interval.count()) + " ms";
}
std::string long_ms(std::chrono::milliseconds interval) {
  return std::to_string(interval.count()) + " milliseconds";
}

// The cadences, bounds and defaults the documents state, held against the constants the tool
// runs with: a changed constant fails here with the sentence of each document to update.
TEST(DocumentedNumbers, IntervalsAndDefaultsAreTheOnesTheToolRunsWith) {
  const std::string timeout(kDefaultTimeout);
  const std::string grace(kDefaultGrace);
  expect_documented({
      {"README.md", "a grace period (" + grace + " s by default) polled every " +
                        short_ms(KILL_POLL_INTERVAL) + ", then SIGKILL"},
      {"README.md", "under a time limit (" + timeout + " s by default)"},
      {"doc/platform.md", "exec and spawn look every " + short_ms(EXEC_POLL_INTERVAL)},
      {"doc/results.md",
       "delays the result by at most " + short_ms(DRAIN_GRACE) + " after the child has ended"},
      {"doc/zelvan-proc.1", "Timeout in seconds (default: " + timeout + ")."},
      {"doc/zelvan-proc.1",
       "Seconds to wait for graceful shutdown before force kill. The "
       "default is " +
           grace + "."},
      {"doc/zelvan-proc.1",
       "is checked every " + long_ms(KILL_POLL_INTERVAL) + ", then SIGKILL if it is still there"},
      {"doc/zelvan-proc.1", "The number of checks is the grace divided by the " +
                                long_ms(KILL_POLL_INTERVAL) + " between checks, rounded up"},
      {"doc/zelvan-proc.1", "exec and spawn look every " + long_ms(EXEC_POLL_INTERVAL)},
      {"doc/zelvan-proc.1",
       "delays the result by at most " + long_ms(DRAIN_GRACE) + " after the child has ended"},
  });
  EXPECT_EQ(LOOK_AGAIN_INTERVAL, EXEC_POLL_INTERVAL)
      << "doc/platform.md and doc/zelvan-proc.1 give one cadence for exec's wait and the looks "
         "again "
         "at what wakes nothing; state each";
}

// The manual page and the platform page describe kill without pidfds in the same words.
TEST(DocumentedSentences, KillWithoutPidfdsIsDescribedAlike) {
  const std::string way =
      "directory (reads through it fail once the process is reaped, whoever has its id by then), "
      "or probes with signal 0 where";
  expect_documented({
      {"doc/platform.md",
       "`kill` follows its target through a descriptor of its `/proc/PID` " + way},
      {"doc/zelvan-proc.1", "follows its target through a descriptor of its .I /proc/PID " + way},
  });
}

TEST_F(DocumentedBehaviour, StringsEscapeOnlyTheBytesBelow0x20TheQuoteAndTheBackslash) {
  expect_documented({
      {"doc/results.md", "only the bytes below 0x20, `\"` and `\\` are escaped"},
      {"doc/results.md", "DEL (0x7F) and the control characters U+0080 to U+009F included"},
      {"doc/zelvan-proc.1",
       "only the bytes below 0x20, the double quote and the backslash are "
       "escaped; DEL (0x7F) and the control characters U+0080 to U+009F "
       "are written as they are"},
      {"doc/callers.md", "the bytes below 0x20 are escaped"},
  });
  // printf's own escapes: \001, tab, line feed, \037, DEL, U+0080, U+009F, quote, backslash.
  const std::string line = answer(
      {"exec", "--cmd", "printf", "--arg", "a\\001\\t\\n\\037\\177\\302\\200\\302\\237\"\\\\"});
  EXPECT_NE(line.find("\"stdout\":\"a\\u0001\\t\\n\\u001f\x7f\xc2\x80\xc2\x9f\\\"\\\\\""),
            std::string::npos)
      << line;
}

TEST_F(DocumentedBehaviour, TheTimeOutMessageWritesTheLimitAsTheShortestDecimal) {
  expect_documented({
      {"doc/results.md",
       "`--timeout 0.20`, `--timeout 2e-1` and `--timeout .2` all give `0.2`, `--timeout 5e-2` "
       "gives `0.05`"},
      {"doc/callers.md", "`0.20`, `2e-1` and `.2` all come back as `0.2`"},
  });
  for (const auto& [limit, shown] : std::vector<std::pair<std::string, std::string>>{
           {"0.20", "0.2"}, {"2e-1", "0.2"}, {".2", "0.2"}, {"5e-2", "0.05"}}) {
    const std::string line = answer({"exec", "--cmd", "sleep", "--arg", "5", "--timeout", limit});
    EXPECT_NE(line.find("\"stderr\":\"Command timed out after " + shown + " seconds\\n\""),
              std::string::npos)
        << limit << ": " << line;
  }
}

TEST_F(DocumentedBehaviour, ANegativeNumberIsWrittenWithAnEqualsSign) {
  expect_documented({
      {"README.md", "A value that starts with `-` is written with `=` (`--timeout=-1`)"},
      {"doc/results.md", "A negative number is written `--timeout=-1`"},
  });
  const std::string pid = unused_pid();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"exec", "--cmd", "true", "--timeout", "-1"}, {"kill", "--pid", pid, "--grace", "-1"}}) {
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_status, 2) << args[0];
    EXPECT_EQ(run.out, "");
  }
  EXPECT_NE(answer({"exec", "--cmd", "sleep", "--arg", "5", "--timeout=-1"})
                .find("Command timed out after -1 seconds"),
            std::string::npos);
  EXPECT_EQ(answer({"kill", "--pid", pid, "--grace=-1"}),
            "{\"method\":\"already_dead\",\"pid\":" + pid + ",\"success\":true}");
}

TEST_F(DocumentedBehaviour, AnInfiniteLimitIsNoneAndAZeroLimitLeavesNoTime) {
  expect_documented({
      {"README.md", "`--timeout inf` means no limit"},
      {"README.md",
       "`--timeout 0` (or a negative value, or NaN) leaves no time: the child is killed at the "
       "first check unless it has already ended"},
      {"doc/callers.md", "`--timeout=inf` means no limit at all"},
      {"doc/callers.md",
       "`--timeout=0` (or a negative value, or NaN) leaves no time: the child is killed at the "
       "first check unless it has already ended, and the answer is the timed-out one"},
  });
  const std::string unlimited =
      answer({"exec", "--timeout=inf", "--cmd=sh", "--arg=-c", "--arg=sleep 0.2; echo done"});
  EXPECT_NE(unlimited.find(R"("return_code":0,"stderr":"","stdout":"done\n","success":true})"),
            std::string::npos)
      << unlimited;
  const std::string none = answer({"exec", "--timeout=0", "--cmd=sleep", "--arg=5"});
  EXPECT_NE(none.find(R"("return_code":-1,"stderr":"Command timed out after 0 seconds\n")"),
            std::string::npos)
      << none;
}

// The tool run straight from a forked child, its argument vector handed to execv as it is:
// the exit status it ends with, or kRefusedByExec when execv refused the vector as too long.
constexpr int kRefusedByExec = 200;
ChildRun exec_tool_directly(std::vector<std::string> words) {
  const std::string tool = tool_path();
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return collect_child(start_in_child([&] {
    ::execv(tool.c_str(), argv.data());
    return errno == E2BIG ? kRefusedByExec : 127;
  }));
}

// One word of an argument vector holds at most 128 KiB, its NUL included: the kernel's bound,
// which the documents state as the data that fits after "--stdin=".
TEST_F(DocumentedBehaviour, AStdinWordHoldsAt131063BytesOfData) {
  expect_documented({
      {"README.md",
       "Linux takes at most 128 KiB in one word, its ending NUL byte included "
       "(`--stdin=` and 131,063 bytes of data)"},
      {"doc/callers.md",
       "Linux takes at most 128 KiB in one word, its ending NUL byte included "
       "(so at most 131,063 bytes of data after `--stdin=`)"},
  });
  const size_t most = 128 * 1024 - std::string("--stdin=").size() - 1;
  ASSERT_EQ(most, 131063u);
  const ChildRun fits = exec_tool_directly(
      {"zelvan-proc", "exec", "--cmd=wc", "--arg=-c", "--stdin=" + std::string(most, 'x')});
  EXPECT_TRUE(fits.exited_with(0)) << fits.err;
  EXPECT_NE(fits.out.find(R"("stdout":"131063\n")"), std::string::npos) << fits.out;
  const ChildRun too_long = exec_tool_directly(
      {"zelvan-proc", "exec", "--cmd=wc", "--arg=-c", "--stdin=" + std::string(most + 1, 'x')});
  EXPECT_TRUE(too_long.exited_with(kRefusedByExec)) << too_long.status << too_long.err;
  EXPECT_EQ(too_long.out, "");
}

// This test adopts what the tool spawns and reaps it only when the test says so, as a parent
// that reaps late would.
class LateReaping : public DocumentedBehaviour {
 protected:
  void SetUp() override {
    DocumentedBehaviour::SetUp();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    DocumentedBehaviour::TearDown();
  }
};

TEST_F(LateReaping, KillSeesTheEndThatStatusShowsOnlyOnceTheProcessIsReaped) {
  expect_documented({
      {"doc/callers.md",
       "it answers `already_dead` for a zombie, and `terminated` once the "
       "process has ended after SIGTERM, reaped or not. So `kill` may say "
       "`terminated` and a `status` right after may still say alive"},
      {"doc/results.md",
       "`status` still says `\"alive\":true` for an ended process until its "
       "parent reaps it"},
      {"doc/zelvan-proc.1",
       "answers as soon as the process has ended, before its parent has "
       "reaped it; until then"},
  });
  const std::string spawned = answer({"spawn", "--cmd", "sleep", "--arg", "30"});
  ASSERT_TRUE(spawned.starts_with("{\"pid\":")) << spawned;
  const std::string pid = spawned.substr(7, spawned.find(',') - 7);
  const auto document = [&](const std::string& start, const std::string& end) {
    return start + pid + end;
  };
  EXPECT_EQ(answer({"kill", "--pid", pid}),
            document("{\"method\":\"terminated\",\"pid\":", ",\"success\":true}"));
  EXPECT_EQ(answer({"status", "--pid", pid}), document("{\"alive\":true,\"pid\":", "}"));
  EXPECT_EQ(answer({"kill", "--pid", pid}),
            document("{\"method\":\"already_dead\",\"pid\":", ",\"success\":true}"));
  int status = 0;
  ASSERT_EQ(::waitpid(std::stoi(pid), &status, 0), std::stoi(pid));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(answer({"status", "--pid", pid}), document("{\"alive\":false,\"pid\":", "}"));
}

// The id in a spawn answer ("{\"pid\":N,...").
pid_t spawned_pid(const std::string& line) {
  EXPECT_TRUE(line.starts_with("{\"pid\":")) << line;
  return line.starts_with("{\"pid\":") ? std::stoi(line.substr(7)) : -1;
}

TEST_F(LateReaping, SpawnWithInputAnswersOnceTheChildHasTakenItOrEnded) {
  const std::string held =
      "holds the answer back for as long as it runs when the input is "
      "larger than a pipe holds";
  const std::string way_around =
      "Keep such input within a pipe's size, or give the program a "
      "file to read of its own";
  expect_documented({
      {"README.md", "answers once the child has taken the whole input or has ended"},
      {"README.md", held},
      {"README.md", way_around},
      {"doc/results.md", "the answer comes once the child has taken the whole input or has ended"},
      {"doc/results.md", held},
      {"doc/results.md", way_around},
      {"doc/zelvan-proc.1", held},
      {"doc/zelvan-proc.1", way_around},
  });
  const std::string marker =
      std::filesystem::temp_directory_path() / ("zelvan-spawn-ended-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  // More input than a pipe holds, to a program that never reads it: the answer waits for its end.
  ToolInvocation large;
  large.argv = {"zelvan-proc", "spawn", "--stdin-pipe",          "--cmd", "sh",  "--arg",
                "-c",          "--arg", "sleep 0.3; : > \"$0\"", "--arg", marker};
  large.stdin_data = std::string(1 << 20, 'x');
  const ToolRun ran_long = run_tool(large);
  EXPECT_EQ(ran_long.exit_status, 0) << ran_long.err;
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the answer came before the child ended";
  const pid_t first = spawned_pid(ran_long.out);
  if (first > 0) ::waitpid(first, nullptr, 0);
  std::filesystem::remove(marker);
  // Within a pipe's size, the answer comes while the program still runs.
  ToolInvocation small = large;
  small.argv = {"zelvan-proc", "spawn", "--stdin-pipe", "--cmd", "sleep", "--arg", "30"};
  small.stdin_data = std::string(4096, 'x');
  const ToolRun ran_short = run_tool(small);
  EXPECT_EQ(ran_short.exit_status, 0) << ran_short.err;
  const pid_t second = spawned_pid(ran_short.out);
  if (second > 0) {
    EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), 0) << "the child had ended before the answer";
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
  }
}

// The tool, started with its standard output and error on pipes, as user `user` when given.
StartedChild start_tool(const std::vector<std::string>& args, std::optional<uid_t> user) {
  std::vector<std::string> words = {"zelvan-proc"};
  words.insert(words.end(), args.begin(), args.end());
  const std::string tool = tool_path();
  return start_in_child([&] {
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                 ::setresuid(*user, *user, *user) != 0))
      return 126;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    return 127;
  });
}

TEST_F(DocumentedBehaviour, TheLineComesOnlyOnceTheChildHasEnded) {
  expect_documented({
      {"doc/callers.md",
       "The tool writes its line only once the child has ended, so the child "
       "has run to its end by then"},
  });
  const std::string marker =
      std::filesystem::temp_directory_path() / ("zelvan-ended-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  // More output than a pipe holds, then the mark of the child's end.
  StartedChild tool = start_tool({"exec", "--cmd", "sh", "--arg", "-c", "--arg",
                                  "head -c 3000000 /dev/zero; : > \"$0\"", "--arg", marker},
                                 std::nullopt);
  ASSERT_GT(tool.pid, 0);
  char first = 0;
  ASSERT_EQ(::read(tool.out.get(), &first, 1), 1);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the line began before the child ended";
  const ChildRun rest = collect_child(std::move(tool));
  EXPECT_TRUE(rest.exited_with(0)) << rest.err;
  EXPECT_GT(rest.out.size(), 3000000u * 6);
  std::filesystem::remove(marker);
}

TEST_F(DocumentedBehaviour, AProcessTheCallerMayNotSignalIsAlreadyDeadAndNotAlive) {
  expect_documented({
      {"doc/results.md",
       "A process the caller may not signal counts as `already_dead` because "
       "it cannot be one the caller started and can still end"},
      {"doc/schema/kill.schema.json",
       "or the caller may not signal it (its id was reused by "
       "another user's process, or it became another user)"},
  });
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  // This test's own process, which an unprivileged user may not signal.
  const std::string pid = std::to_string(::getpid());
  const uid_t nobody = 65534;
  for (const auto& [operation, expected] : std::vector<std::pair<std::string, std::string>>{
           {"kill", "{\"method\":\"already_dead\",\"pid\":" + pid + ",\"success\":true}\n"},
           {"status", "{\"alive\":false,\"pid\":" + pid + "}\n"}}) {
    StartedChild tool = start_tool({operation, "--pid", pid}, nobody);
    ASSERT_GT(tool.pid, 0);
    const ChildRun run = collect_child(std::move(tool));
    EXPECT_TRUE(run.exited_with(0)) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

}  // namespace
}  // namespace zelvan::testing
