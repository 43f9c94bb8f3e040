// Keeps the README, the manual page and the result reference in step with the tool: every
// documented example is run and its output compared with the documented one, the manual page
// must render cleanly, and every link between the documents leads somewhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/exec_document.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "sys/unique_fd.h"

namespace zelvan::testing {
namespace {

const std::string kSourceDir = ZELVAN_SOURCE_DIR;
const std::string kReadme = kSourceDir + "/README.md";
const std::string kResults = kSourceDir + "/doc/results.md";
const std::string kManual = std::string(ZELVAN_SOURCE_DIR) + "/doc/zelvan-proc.1";
const std::string kPrompt = "$ zelvan-proc ";

// A documented run: the command after the prompt and the lines shown under it.
struct Example {
  std::string where;  // file:line, for failure messages
  std::string command;
  std::string expected;
};

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Collects the examples of one document. `opens` and `closes` tell the lines that start and end
// an example block; `text_of` turns a source line into the text it shows.
template <typename Opens, typename Closes, typename TextOf>
std::vector<Example> collect_examples(const std::string& path, Opens opens, Closes closes,
                                      TextOf text_of) {
  std::vector<Example> examples;
  bool in_block = false;
  bool in_example = false;
  const std::vector<std::string> lines = lines_of(file_text(path));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!in_block || closes(lines[i])) {
      in_block = !in_block && opens(lines[i]);
      in_example = false;
      continue;
    }
    const std::string shown = text_of(lines[i]);
    if (starts_with(shown, kPrompt)) {
      examples.push_back({path + ":" + std::to_string(i + 1), shown.substr(kPrompt.size()), ""});
      in_example = true;
    } else if (in_example) {
      examples.back().expected += shown + "\n";
    }
  }
  // Blank lines that only set a block apart are not part of what the tool writes.
  for (Example& example : examples) {
    while (example.expected.size() >= 2 && example.expected.ends_with("\n\n"))
      example.expected.pop_back();
  }
  return examples;
}

// Fenced code blocks of a Markdown document.
std::vector<Example> markdown_examples(const std::string& path) {
  auto fence = [](const std::string& line) { return starts_with(line, "```"); };
  return collect_examples(path, fence, fence, [](const std::string& line) { return line; });
}

// The text a roff line in an example block shows; only the escapes the examples need are known.
std::string roff_text(const std::string& line, const std::string& where) {
  static const std::map<std::string, std::string> escapes = {
      {"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\&", ""}};
  std::string text;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '\\') {
      text += line[i++];
      continue;
    }
    bool known = false;
    for (const auto& [escape, shown] : escapes) {
      if (line.compare(i, escape.size(), escape) == 0) {
        text += shown;
        i += escape.size();
        known = true;
        break;
      }
    }
    if (!known) {
      ADD_FAILURE() << where << ": unknown roff escape in an example: " << line.substr(i, 4);
      text += line[i++];
    }
  }
  return text;
}

// .EX/.EE blocks of the manual page.
std::vector<Example> manual_examples() {
  std::vector<Example> examples = collect_examples(
      kManual, [](const std::string& line) { return line == ".EX"; },
      [](const std::string& line) { return line == ".EE"; },
      [](const std::string& line) { return roff_text(line, kManual); });
  return examples;
}

// Splits a documented command into words as a POSIX shell would for plain words and quotes;
// nothing is expanded.
std::vector<std::string> words_of(const std::string& command) {
  std::vector<std::string> words;
  std::optional<std::string> word;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ') {
      if (word) words.push_back(*word);
      word.reset();
    } else if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      word = word.value_or("") + command.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      std::string quoted;
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size() &&
            (command[i + 1] == '"' || command[i + 1] == '\\'))
          ++i;
        quoted += command[i];
      }
      word = word.value_or("") + quoted;
    } else if (c == '\\' && i + 1 < command.size()) {
      word = word.value_or("") + command[++i];
    } else {
      word = word.value_or("") + c;
    }
  }
  if (word) words.push_back(*word);
  return words;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::optional<std::string> pid_in(const std::string& line) {
  static const std::regex pid("\"pid\":([0-9]+)");
  std::smatch match;
  if (!std::regex_search(line, match, pid)) return std::nullopt;
  return match[1].str();
}

// Runs the examples of one document in order. Ids that a documented `spawn` answered with
// stand, in later examples, for the id the real run answered with.
class ExampleRunner {
 public:
  ExampleRunner() {
    // The spawned processes come back to us when the tool exits, so that we can reap them at
    // once: a zombie would still answer the liveness probe.
    EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  ~ExampleRunner() {
    // Through pidfds: an id whose process has been reaped may already name another one.
    for (const UniqueFd& pidfd : pidfds_)
      ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    for (auto& reaper : reapers_) reaper.join();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  void run(const Example& example) {
    SCOPED_TRACE(example.where + ": zelvan-proc " + example.command);
    ToolInvocation invocation;
    invocation.argv = {"zelvan-proc"};
    for (const std::string& word : words_of(example.command))
      invocation.argv.push_back(real_id(word));
    // Colour only ever reaches a terminal; make sure the environment cannot force it.
    invocation.env = environment_with({"NO_COLOR=1"}, {"CLICOLOR_FORCE"});
    invocation.hang_guard_seconds = 60;
    const ToolRun run = run_tool(invocation);
    ASSERT_FALSE(run.hung);

    if (invocation.argv[1] == "spawn") adopt_spawned(example.expected, run.out);
    if (invocation.argv[1] == "kill") wait_until_reaped(run.out);
    const std::string expected = with_durations_normalised(with_real_ids(example.expected));
    // A rejected command line answers on standard error with status 2, everything else with
    // the result line on standard output and status 0.
    const bool rejected = starts_with(example.expected, "error:");
    EXPECT_EQ(run.exit_status, rejected ? 2 : 0);
    EXPECT_EQ(with_durations_normalised(run.out), rejected ? "" : expected);
    EXPECT_EQ(run.err, rejected ? expected : "");
  }

 private:
  std::string real_id(const std::string& word) const {
    const auto found = ids_.find(word);
    return found == ids_.end() ? word : found->second;
  }

  std::string with_real_ids(std::string text) const {
    for (const auto& [documented, real] : ids_)
      text = replace_all(text, "\"pid\":" + documented, "\"pid\":" + real);
    return text;
  }

  // kill answers once its target has ended, which may be before our reaper has waited for it;
  // until then the id still answers the liveness probe, and a following status would say alive.
  void wait_until_reaped(const std::string& real_line) const {
    const auto real = pid_in(real_line);
    const bool adopted = real && std::any_of(ids_.begin(), ids_.end(),
                                             [&](const auto& id) { return id.second == *real; });
    if (!adopted) return;
    const pid_t target = std::stoi(*real);
    for (int waited_ms = 0; waited_ms < 10000 && ::kill(target, 0) == 0; ++waited_ms)
      ::usleep(1000);
  }

  void adopt_spawned(const std::string& documented_line, const std::string& real_line) {
    const auto documented = pid_in(documented_line);
    const auto real = pid_in(real_line);
    if (!documented || !real) return;
    ids_[*documented] = *real;
    const pid_t child = std::stoi(*real);
    // Nobody else reaps our adopted child, so the id still names it here.
    pidfds_.emplace_back(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    reapers_.emplace_back([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    });
  }

  std::map<std::string, std::string> ids_;
  std::vector<UniqueFd> pidfds_;
  std::vector<std::thread> reapers_;
};

// The runner is gone, with every process it adopted reaped, before the fixture's check.
void run_examples(const std::vector<Example>& examples) {
  ASSERT_FALSE(examples.empty()) << "no example found";
  ExampleRunner runner;
  for (const Example& example : examples) runner.run(example);
}

class DocumentedExamples : public ProcessHygiene {};

TEST_F(DocumentedExamples, ReadmeExamplesAnswerAsShown) {
  run_examples(markdown_examples(kReadme));
}

TEST_F(DocumentedExamples, ResultReferenceExamplesAnswerAsShown) {
  run_examples(markdown_examples(kResults));
}

TEST_F(DocumentedExamples, ManualExamplesAnswerAsShown) { run_examples(manual_examples()); }

TEST_F(DocumentedExamples, CommandsSplitIntoWordsLikeAShell) {
  EXPECT_EQ(
      words_of("exec --cmd sh --arg -c --arg 'echo a; exit 3'"),
      (std::vector<std::string>{"exec", "--cmd", "sh", "--arg", "-c", "--arg", "echo a; exit 3"}));
  EXPECT_EQ(words_of("exec --cmd cat --stdin= --arg \"a \\\"b\\\"\" x\\ y ''"),
            (std::vector<std::string>{"exec", "--cmd", "cat", "--stdin=", "--arg", "a \"b\"", "x y",
                                      ""}));
}

TEST(ManualPage, RendersWithoutWarnings) {
  const std::string groff = find_program("groff");
  ASSERT_NE(groff, "") << "groff is needed to check the manual page (Debian: groff-base)";
  ToolInvocation invocation;
  invocation.program = groff;
  invocation.argv = {"groff", "-ww", "-z", "-man", kManual};
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(ManualPage, HeaderNamesTheBuiltVersion) {
  const std::string first_line = lines_of(file_text(kManual)).at(0);
  const std::regex header("\\.TH ZELVAN-PROC 1 [0-9]{4}-[0-9]{2}-[0-9]{2} \"zelvan-proc " +
                          std::string(ZELVAN_VERSION) + "\" \"User Commands\"");
  EXPECT_TRUE(std::regex_match(first_line, header)) << first_line;
}

// The roff line that introduces an option in the manual, from its name in the help listing
// ("--cmd <CMD>", "--stdin-pipe", "-h, --help").
std::string manual_entry_for(const std::string& listed) {
  if (listed == "-h, --help") return ".BR \\-h \", \" \\-\\-help";
  const std::string escaped = replace_all(listed, "-", "\\-");
  const size_t space = escaped.find(" <");
  if (space == std::string::npos) return ".B " + escaped;
  const std::string value = escaped.substr(space + 2, escaped.size() - space - 3);
  return ".BI " + escaped.substr(0, space) + " \" " + value + "\"";
}

// The options that a subcommand's help page lists, as written there.
std::vector<std::string> options_in_help(const std::string& help) {
  std::vector<std::string> options;
  bool in_options = false;
  for (const std::string& line : lines_of(help)) {
    if (line == "Options:") {
      in_options = true;
    } else if (in_options && starts_with(line, "  ")) {
      const std::string item = line.substr(line.find('-'));
      options.push_back(item.substr(0, item.find("  ")));
    }
  }
  return options;
}

// The option entries (the line after each .TP) of a subcommand's section under COMMANDS.
std::vector<std::string> options_in_manual(const std::string& subcommand) {
  std::vector<std::string> entries;
  bool in_commands = false;
  bool in_section = false;
  bool after_tp = false;
  for (const std::string& line : lines_of(file_text(kManual))) {
    if (starts_with(line, ".SH ")) in_commands = line == ".SH COMMANDS";
    if (starts_with(line, ".SH ") || starts_with(line, ".SS "))
      in_section = in_commands && line == ".SS " + subcommand;
    if (in_section && after_tp) entries.push_back(line);
    after_tp = line == ".TP";
  }
  return entries;
}

TEST(ManualPage, DescribesEveryOptionOfEverySubcommand) {
  for (const std::string subcommand : {"exec", "spawn", "kill", "status"}) {
    const ToolRun help = run_tool({subcommand, "--help"});
    ASSERT_EQ(help.exit_status, 0) << subcommand;
    std::vector<std::string> expected;
    for (const std::string& option : options_in_help(help.out))
      expected.push_back(manual_entry_for(option));
    EXPECT_FALSE(expected.empty()) << subcommand;
    EXPECT_EQ(options_in_manual(subcommand), expected) << subcommand;
  }
}

}  // namespace
}  // namespace zelvan::testing
