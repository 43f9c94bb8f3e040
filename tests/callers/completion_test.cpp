// The shell completions: each is loaded in its own shell, which is asked what it offers at a
// few points of a command line, in a folder whose files are known.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "callers/callers_support.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

using Candidates = std::set<std::string>;

// A command line up to the cursor, as words, and what every shell must offer there. With
// `at_least`, the offer may hold more (command names depend on the machine).
struct CompletionCase {
  std::vector<std::string> words;
  Candidates expected;
  bool at_least = false;
};

const std::vector<CompletionCase> kCases = {
    {{""}, {"exec", "spawn", "kill", "status", "help"}},
    {{"st"}, {"status"}},
    {{"exec", "--"},
     {"--cmd", "--arg", "--cwd", "--stdin", "--stdin-pipe", "--env", "--timeout", "--help"}},
    {{"spawn", "--"}, {"--cmd", "--arg", "--log", "--env", "--stdin", "--stdin-pipe", "--help"}},
    {{"kill", "--"}, {"--pid", "--grace", "--help"}},
    {{"status", "--"}, {"--pid", "--help"}},
    {{"help", "s"}, {"spawn", "status"}},
    {{"exec", "--cwd", ""}, {"logs"}},
    {{"spawn", "--log", "l"}, {"logs", "log.txt"}},
    {{"exec", "--cmd", "zelvan-pro"}, {"zelvan-proc"}, true},
};

std::string command_line(const std::vector<std::string>& words) {
  std::string line = "zelvan-proc";
  for (const std::string& word : words) line += " " + word;
  return line;
}

// A folder with one directory and one file in it, so that file and directory offers are known.
class CompletionTest : public ProcessHygiene {
 protected:
  void SetUp() override {
    ProcessHygiene::SetUp();
    ASSERT_EQ(::mkdir((folder_ / "logs").c_str(), 0755), 0);
    std::ofstream(folder_ / "log.txt") << "x";
  }

  // What the shell offers: one candidate a line, a directory's trailing slash and a
  // description after a tab left out.
  Candidates offered(const std::string& shell, std::vector<std::string> argv) {
    ToolInvocation invocation;
    invocation.program = shell;
    invocation.argv = std::move(argv);
    invocation.working_directory = folder_.path();
    // The shells' own files go to a hidden home, which no file offer shows.
    const std::string home = folder_ / ".home";
    invocation.env = environment_with({"PATH=" + tool_folder() + ":" + std::getenv("PATH"),
                                       "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                       "XDG_DATA_HOME=" + home + "/.local/share"});
    invocation.hang_guard_seconds = 60;
    const ToolRun run = run_tool(invocation);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Candidates candidates;
    for (std::string line : lines_of(run.out)) {
      line = line.substr(0, line.find('\t'));
      if (line.size() > 1 && line.ends_with('/')) line.pop_back();
      if (!line.empty()) candidates.insert(line);
    }
    return candidates;
  }

  void check(const CompletionCase& c, const Candidates& got) {
    SCOPED_TRACE(command_line(c.words));
    if (!c.at_least) {
      EXPECT_EQ(got, c.expected);
      return;
    }
    for (const std::string& candidate : c.expected) EXPECT_TRUE(got.contains(candidate));
  }

  const TempDir folder_{"completion"};
};

TEST_F(CompletionTest, BashOffersSubcommandsOptionsAndPaths) {
  ZELVAN_REQUIRE_PROGRAM(bash, "bash", "bash");
  for (const CompletionCase& c : kCases) {
    std::vector<std::string> argv = {"bash",
                                     "--norc",
                                     "--noprofile",
                                     kSourceDir + "/tests/callers/complete.bash",
                                     kSourceDir + "/completions/zelvan-proc.bash",
                                     "zelvan-proc"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    check(c, offered(bash, argv));
  }
}

TEST_F(CompletionTest, ZshOffersSubcommandsOptionsAndPaths) {
  ZELVAN_REQUIRE_PROGRAM(zsh, "zsh", "zsh");
  for (const CompletionCase& c : kCases) {
    check(c, offered(zsh, {"zsh", "-f", kSourceDir + "/tests/callers/complete.zsh",
                           kSourceDir + "/completions", command_line(c.words)}));
  }
}

TEST_F(CompletionTest, FishOffersSubcommandsOptionsAndPaths) {
  ZELVAN_REQUIRE_PROGRAM(fish, "fish", "fish");
  for (const CompletionCase& c : kCases) {
    const std::string script = "source " + kSourceDir +
                               "/completions/zelvan-proc.fish; complete --do-complete=" + "'" +
                               command_line(c.words) + "'";
    check(c, offered(fish, {"fish", "--no-config", "-c", script}));
  }
}

}  // namespace
}  // namespace zelvan::testing
