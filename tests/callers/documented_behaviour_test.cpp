// Sentences of the documents held against the built tool. Each check names the sentences it
// stands for and fails when one of them is gone, so that a reworded sentence is checked again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "callers/callers_support.h"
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
    EXPECT_NE(flowing_text(kSourceDir + "/" + sentence.file).find(sentence.text),
              std::string::npos)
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
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return std::to_string(pid);
}

class DocumentedBehaviour : public ProcessHygiene {};

TEST_F(DocumentedBehaviour, StringsEscapeOnlyTheBytesBelow0x20TheQuoteAndTheBackslash) {
  expect_documented({
      {"doc/results.md", "only the bytes below 0x20, `\"` and `\\` are escaped"},
      {"doc/results.md", "DEL (0x7F) and the control characters U+0080 to U+009F included"},
      {"doc/zelvan-proc.1", "only the bytes below 0x20, the double quote and the backslash are "
                            "escaped; DEL (0x7F) and the control characters U+0080 to U+009F "
                            "are written as they are"},
      {"doc/callers.md", "the bytes below 0x20 are escaped"},
  });
  // printf's own escapes: \001, tab, line feed, \037, DEL, U+0080, U+009F, quote, backslash.
  const std::string line =
      answer({"exec", "--cmd", "printf", "--arg", "a\\001\\t\\n\\037\\177\\302\\200\\302\\237\"\\\\"});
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
      {"doc/callers.md", "it answers `already_dead` for a zombie, and `terminated` once the "
                         "process has ended after SIGTERM, reaped or not. So `kill` may say "
                         "`terminated` and a `status` right after may still say alive"},
      {"doc/results.md", "`status` still says `\"alive\":true` for an ended process until its "
                         "parent reaps it"},
      {"doc/zelvan-proc.1", "answers as soon as the process has ended, before its parent has "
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

// The tool, started with its standard output on a pipe, as user `user` when given.
struct RunningTool {
  pid_t pid = -1;
  UniqueFd out;
};

RunningTool start_tool(const std::vector<std::string>& args, std::optional<uid_t> user) {
  std::vector<std::string> words = {"zelvan-proc"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string tool = tool_path();
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(write_end.get(), 1) < 0) ::_exit(126);
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                 ::setresuid(*user, *user, *user) != 0))
      ::_exit(126);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  return {pid, std::move(read_end)};
}

// Reads the rest of the tool's output and reaps it; its exit status, or -1.
int finish(RunningTool& tool, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(tool.out.get(), buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(tool.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DocumentedBehaviour, TheLineComesOnlyOnceTheChildHasEnded) {
  expect_documented({
      {"doc/callers.md", "The tool writes its line only once the child has ended, so the child "
                         "has run to its end by then"},
  });
  const std::string marker = std::filesystem::temp_directory_path() /
                             ("zelvan-ended-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  // More output than a pipe holds, then the mark of the child's end.
  RunningTool tool = start_tool({"exec", "--cmd", "sh", "--arg", "-c", "--arg",
                                 "head -c 3000000 /dev/zero; : > \"$0\"", "--arg", marker},
                                std::nullopt);
  ASSERT_GT(tool.pid, 0);
  char first = 0;
  ASSERT_EQ(::read(tool.out.get(), &first, 1), 1);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the line began before the child ended";
  std::string rest;
  EXPECT_EQ(finish(tool, rest), 0);
  EXPECT_GT(rest.size(), 3000000u * 6);
  std::filesystem::remove(marker);
}

TEST_F(DocumentedBehaviour, AProcessTheCallerMayNotSignalIsAlreadyDeadAndNotAlive) {
  expect_documented({
      {"doc/results.md", "A process the caller may not signal counts as `already_dead` because "
                         "it cannot be one the caller started and can still end"},
      {"doc/schema/kill.schema.json", "or the caller may not signal it (its id was reused by "
                                      "another user's process, or it became another user)"},
  });
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  // This test's own process, which an unprivileged user may not signal.
  const std::string pid = std::to_string(::getpid());
  const uid_t nobody = 65534;
  for (const auto& [operation, expected] : std::vector<std::pair<std::string, std::string>>{
           {"kill", "{\"method\":\"already_dead\",\"pid\":" + pid + ",\"success\":true}\n"},
           {"status", "{\"alive\":false,\"pid\":" + pid + "}\n"}}) {
    RunningTool tool = start_tool({operation, "--pid", pid}, nobody);
    ASSERT_GT(tool.pid, 0);
    std::string out;
    EXPECT_EQ(finish(tool, out), 0);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace zelvan::testing
