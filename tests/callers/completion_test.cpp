// The shell completions: each is loaded in its own shell, which is asked what it offers at the
// end of command lines, in a folder whose files are known. What every subcommand's options are,
// which of them take a value and which may be given more than once comes from the command
// definition table, so a completion that misses an option of the table fails here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "callers/callers_support.h"
#include "cli/definition.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

using Candidates = std::set<std::string>;

// How an offer is held against the expected candidates.
enum class Match {
  Exactly,
  AtLeast,  // the offer may hold more (command names depend on the machine)
  NoneOf,   // the offer holds none of them (a value's offers depend on the machine)
};

// A command line up to the cursor and what the completion must offer there.
struct CompletionCase {
  std::string line;
  Candidates expected;
  Match match = Match::Exactly;
};

std::string long_name(const OptionSpec& option) { return "--" + std::string(option.name); }

Candidates long_names(const CommandSpec& subcommand) {
  Candidates names;
  for (const OptionSpec& option : subcommand.options) names.insert(long_name(option));
  return names;
}

Candidates subcommand_names() {
  Candidates names;
  for (const CommandSpec& subcommand : subcommands()) names.insert(std::string(subcommand.name));
  return names;
}

// What the table says about every option of every subcommand: all of them are offered after
// "--"; the word after an option that takes a value is that value (here a word that looks
// like an option or a subcommand); and an option that may be given only once is not offered
// again, whether its value came in the same word or the next.
std::vector<CompletionCase> cases_from_the_table() {
  std::vector<CompletionCase> cases = {{"zelvan-proc ", subcommand_names()}};
  for (const CommandSpec& subcommand : subcommands()) {
    if (subcommand.options.empty()) continue;
    const std::string start = "zelvan-proc " + std::string(subcommand.name) + " ";
    const Candidates all = long_names(subcommand);
    cases.push_back({start + "--", all});
    for (const OptionSpec& option : subcommand.options) {
      Candidates after = all;
      if (!option.repeatable()) after.erase(long_name(option));
      if (option.takes_value()) {
        cases.push_back({start + long_name(option) + " --", all, Match::NoneOf});
        cases.push_back({start + long_name(option) + " kill --", after});
        cases.push_back({start + long_name(option) + "=kill --", after});
      } else {
        cases.push_back({start + long_name(option) + " --", after});
      }
    }
  }
  return cases;
}

// Values by kind, and the places where a value and a subcommand or option are easily confused.
std::vector<CompletionCase> value_cases() {
  return {
      {"zelvan-proc st", {"status"}},
      {"zelvan-proc help s", {"spawn", "status"}},
      {"zelvan-proc help ", {"exec", "spawn", "kill", "status", "help"}},
      // `help` takes one name: the tool rejects a second one.
      {"zelvan-proc help exec ", {}},
      {"zelvan-proc help help ", {}},
      {"zelvan-proc exec --arg --cmd zelvan-pro", {}},
      {"zelvan-proc exec --cmd kill --g", {}},
      {"zelvan-proc exec --cwd ", {"logs"}},
      {"zelvan-proc exec --cwd=", {"logs"}},
      {"zelvan-proc spawn --log l", {"logs", "log.txt"}},
      {"zelvan-proc spawn --log=l", {"logs", "log.txt"}},
      {"zelvan-proc exec --arg l", {"logs", "log.txt"}},
      {"zelvan-proc exec --timeout ", {}},
      {"zelvan-proc exec --cmd zelvan-pro", {"zelvan-proc"}, Match::AtLeast},
      {"zelvan-proc spawn --cmd=zelvan-pro", {"zelvan-proc"}, Match::AtLeast},
  };
}

// What a shell offered for one line: candidates, and the descriptions shown beside them (fish).
struct Offer {
  Candidates candidates;
  std::map<std::string, std::string> descriptions;
};

// A candidate as it would complete the word: a value joined to its option ("--log=log.txt")
// counts as the value, and a directory's trailing slash is left out.
Offer offer_of(const std::vector<std::string>& lines) {
  Offer offer;
  for (const std::string& line : lines) {
    std::string candidate = line.substr(0, line.find('\t'));
    if (candidate.starts_with("--") && candidate.find('=') != std::string::npos)
      candidate = candidate.substr(candidate.find('=') + 1);
    if (candidate.size() > 1 && candidate.ends_with('/')) candidate.pop_back();
    if (candidate.empty()) continue;
    offer.candidates.insert(candidate);
    if (line.find('\t') != std::string::npos)
      offer.descriptions[candidate] = line.substr(line.find('\t') + 1);
  }
  return offer;
}

std::string fish_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

enum class Shell { Bash, Zsh, Fish };

std::string shell_name(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "bash";
    case Shell::Zsh:
      return "zsh";
    case Shell::Fish:
      break;
  }
  return "fish";
}

// A folder with one directory and one file in it, so that file and directory offers are known.
class ShellCompletion : public ProcessHygiene {
 protected:
  void SetUp() override {
    ProcessHygiene::SetUp();
    ASSERT_EQ(::mkdir((folder_ / "logs").c_str(), 0755), 0);
    std::ofstream(folder_ / "log.txt") << "x";
  }

  // The argument vector that has `shell` print its offers for each line, each offer followed
  // by a line "--end--".
  std::vector<std::string> driver(Shell shell, const std::vector<std::string>& lines) const {
    std::vector<std::string> argv;
    switch (shell) {
      case Shell::Bash:
        argv = {"bash", "--norc", "--noprofile", kSourceDir + "/tests/callers/complete.bash",
                kSourceDir + "/completions/zelvan-proc.bash"};
        break;
      case Shell::Zsh:
        argv = {"zsh", "-f", kSourceDir + "/tests/callers/complete.zsh",
                kSourceDir + "/completions"};
        break;
      case Shell::Fish: {
        std::string script = "source " + kSourceDir + "/completions/zelvan-proc.fish";
        for (const std::string& line : lines)
          script += "; complete --do-complete=" + fish_quoted(line) + "; echo --end--";
        return {"fish", "--no-config", "-c", script};
      }
    }
    argv.insert(argv.end(), lines.begin(), lines.end());
    return argv;
  }

  // What the shell offers for each line, in order.
  std::vector<Offer> offers(const std::string& program, Shell shell,
                            const std::vector<CompletionCase>& cases) {
    std::vector<std::string> lines;
    for (const CompletionCase& c : cases) lines.push_back(c.line);
    ToolInvocation invocation;
    invocation.program = program;
    invocation.argv = driver(shell, lines);
    invocation.working_directory = folder_.path();
    // The shells' own files go to a hidden home, which no file offer shows.
    const std::string home = folder_ / ".home";
    invocation.env = environment_with({"PATH=" + tool_folder() + ":" + std::getenv("PATH"),
                                       "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                       "XDG_DATA_HOME=" + home + "/.local/share"});
    invocation.hang_guard_seconds = 240;
    const ToolRun run = run_tool(invocation);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<Offer> result;
    std::vector<std::string> pending;
    for (const std::string& line : lines_of(run.out)) {
      if (line != "--end--") {
        pending.push_back(line);
        continue;
      }
      result.push_back(offer_of(pending));
      pending.clear();
    }
    EXPECT_EQ(result.size(), cases.size()) << run.out;
    result.resize(cases.size());
    return result;
  }

  void check(const std::string& program, Shell shell, const std::vector<CompletionCase>& cases) {
    const std::vector<Offer> got = offers(program, shell, cases);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].line);
      switch (cases[i].match) {
        case Match::Exactly:
          EXPECT_EQ(got[i].candidates, cases[i].expected);
          break;
        case Match::AtLeast:
          for (const std::string& candidate : cases[i].expected)
            EXPECT_TRUE(got[i].candidates.contains(candidate)) << candidate;
          break;
        case Match::NoneOf:
          for (const std::string& candidate : cases[i].expected)
            EXPECT_FALSE(got[i].candidates.contains(candidate)) << candidate;
          break;
      }
    }
  }

  const TempDir folder_{"completion"};
};

class Completion : public ShellCompletion, public ::testing::WithParamInterface<Shell> {};

std::string required_shell(Shell shell) { return find_program(shell_name(shell)); }

TEST_P(Completion, OffersTheOptionsOfTheCommandTable) {
  const std::string program = required_shell(GetParam());
  if (program.empty()) GTEST_SKIP() << shell_name(GetParam()) << " is not installed";
  check(program, GetParam(), cases_from_the_table());
}

TEST_P(Completion, CompletesValuesByKind) {
  const std::string program = required_shell(GetParam());
  if (program.empty()) GTEST_SKIP() << shell_name(GetParam()) << " is not installed";
  check(program, GetParam(), value_cases());
}

INSTANTIATE_TEST_SUITE_P(Shells, Completion,
                         ::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish),
                         [](const auto& info) { return shell_name(info.param); });

// fish shows each option's help beside it: the texts of the table, defaults included.
TEST_F(ShellCompletion, FishDescribesOptionsWithTheirHelpTexts) {
  const std::string fish = required_shell(Shell::Fish);
  if (fish.empty()) GTEST_SKIP() << "fish is not installed (Debian: fish)";
  std::vector<CompletionCase> cases;
  std::vector<const CommandSpec*> described;
  for (const CommandSpec& subcommand : subcommands()) {
    if (subcommand.options.empty()) continue;
    cases.push_back({"zelvan-proc " + std::string(subcommand.name) + " --", {}});
    described.push_back(&subcommand);
  }
  const std::vector<Offer> got = offers(fish, Shell::Fish, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::map<std::string, std::string> expected;
    for (const OptionSpec& option : described[i]->options)
      expected[long_name(option)] = std::string(option.help);
    EXPECT_EQ(got[i].descriptions, expected) << cases[i].line;
  }
}

}  // namespace
}  // namespace zelvan::testing
