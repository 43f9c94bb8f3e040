// The callers' guide: its examples are the files in doc/examples/, shown in it verbatim, and
// each one, run against the built tool, prints what the guide says it prints.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "callers/callers_support.h"
#include "support/failure_report.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

const std::string kGuide = kSourceDir + "/doc/callers.md";
const std::string kExamples = kSourceDir + "/doc/examples/";

// What the guide shows of one example file.
struct Shown {
  std::string code;
  std::optional<std::string> output;
};

// The fenced blocks of the guide that show an example file (the block after a line that links
// to examples/NAME and ends in ":"), and the block after "It prints:" that follows one.
std::map<std::string, Shown> shown_examples() {
  static const std::regex caption(R"(.*\]\(examples/([^)]+)\):)");
  std::map<std::string, Shown> shown;
  std::string last_text_line, last_file, block;
  bool in_block = false;
  for (const std::string& line : lines_of(file_text(kGuide))) {
    if (line.starts_with("```")) {
      if (in_block) {
        std::smatch match;
        if (std::regex_match(last_text_line, match, caption)) {
          last_file = match[1];
          shown[last_file].code = block;
        } else if (last_text_line == "It prints:") {
          EXPECT_FALSE(last_file.empty()) << "output shown before any example";
          shown[last_file].output = block;
        }
      }
      in_block = !in_block;
      block.clear();
    } else if (in_block) {
      block += line + "\n";
    } else if (!line.empty()) {
      last_text_line = line;
    }
  }
  return shown;
}

std::set<std::string> example_files() {
  std::set<std::string> names;
  DIR* dir = ::opendir(kExamples.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  ::closedir(dir);
  return names;
}

TEST(CallersGuide, ShowsEveryExampleFileVerbatim) {
  const std::map<std::string, Shown> shown = shown_examples();
  std::set<std::string> names;
  for (const auto& [name, example] : shown) {
    names.insert(name);
    EXPECT_EQ(example.code, file_text(kExamples + name)) << name;
  }
  EXPECT_EQ(names, example_files());
}

// Runs an example as the guide says, under a parent that reaps at once what the example
// leaves behind, in a scratch folder, with the built tool first in PATH.
ToolRun run_example(const std::string& interpreter, const std::string& name) {
  const TempDir folder("guide");
  ToolInvocation invocation;
  invocation.program = helper_path("reaping_parent");
  invocation.argv = {"reaping_parent", interpreter, kExamples + name};
  invocation.working_directory = folder.path();
  invocation.env =
      environment_with({"PATH=" + tool_folder() + ":" + std::getenv("PATH")}, {"ZELVAN_PROC"});
  invocation.hang_guard_seconds = 120;
  return run_tool(invocation);
}

// The interpreter that runs the examples whose names end in `suffix`.
struct Runner {
  std::string suffix;
  std::string program;
  std::string package;

  friend void PrintTo(const Runner& runner, std::ostream* out) { *out << runner.program; }
};

class ExamplesIn : public ProcessHygieneWithParam<Runner> {};

TEST_P(ExamplesIn, PrintWhatTheGuideShows) {
  const Runner& runner = GetParam();
  ZELVAN_REQUIRE_PROGRAM(interpreter, runner.program, runner.package);
  int run_count = 0;
  for (const auto& [name, example] : shown_examples()) {
    if (!name.ends_with(runner.suffix) || !example.output) continue;
    SCOPED_TRACE(name);
    const ToolRun run = run_example(interpreter, name);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, *example.output);
    ++run_count;
  }
  EXPECT_GT(run_count, 0) << "no " << runner.suffix << " example with its output in the guide";
}

// The lines of the guide's block that starts with `command`, after that line.
std::optional<std::string> shown_after(const std::string& command) {
  std::optional<std::string> shown;
  bool in_block = false;
  for (const std::string& line : lines_of(file_text(kGuide))) {
    if (line.starts_with("```")) {
      if (in_block && shown) return shown;
      in_block = !in_block;
    } else if (in_block && shown) {
      *shown += line + "\n";
    } else if (in_block && line == command) {
      shown = "";
    }
  }
  return std::nullopt;
}

// A report with the thread's id and the line and column in the source, which move, made "N"
// and "L:C", and the file named from the repository's root however the build named it.
std::string with_place_normalised(const std::string& report) {
  static const std::regex id(R"(^thread 'main' \([0-9]+\) panicked at (\.\./)*)",
                             std::regex::multiline);
  static const std::regex place(R"(\.cpp:[0-9]+:[0-9]+:)");
  return std::regex_replace(std::regex_replace(report, id, "thread 'main' (N) panicked at "), place,
                            ".cpp:L:C:");
}

// The guide shows one internal failure caused by the surroundings: its report, from the empty
// first line to the line that says what to do, is the tool's own.
class GuideReport : public ProcessHygiene {};

TEST_F(GuideReport, ShowsAFailureOfTheSurroundingsAsTheToolWritesIt) {
  const std::string command = "$ zelvan-proc status --pid 1 > /dev/full";
  const std::optional<std::string> shown = shown_after(command);
  ASSERT_TRUE(shown) << "the guide shows no block for: " << command;
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full cannot be written here";
  ToolInvocation invocation;
  invocation.program = "/bin/sh";
  invocation.argv = {"sh", "-c", "exec \"$0\" status --pid 1 > /dev/full", tool_path()};
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_TRUE(run.err.ends_with(kEnvironmentHint)) << run.err;
  EXPECT_EQ(with_place_normalised(*shown), with_place_normalised(run.err));
}

INSTANTIATE_TEST_SUITE_P(CallersGuide, ExamplesIn,
                         ::testing::Values(Runner{".py", "python3", "python3"},
                                           Runner{".mjs", "node", "nodejs"},
                                           Runner{".sh", "sh", "dash"}),
                         [](const auto& info) { return info.param.program; });

}  // namespace
}  // namespace zelvan::testing
