// The colour decision per stream and the escape sequences of every role.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace zelvan {
namespace {

// One row of the decision table. A variable left out of the map is unset, which differs from one
// set to an empty text: on a terminal with nothing else set, no TERM gives no colour, while an
// empty TERM gives colour.
struct Case {
  std::map<std::string, std::string> environment;
  bool terminal;
  bool coloured;
};

// Rows that set two variables fix which one wins: NO_COLOR=1 beats CLICOLOR_FORCE=1, and
// CLICOLOR_FORCE=1 beats CLICOLOR=0. An empty NO_COLOR does not switch colour off, yet an empty
// CLICOLOR gives colour even on a dumb terminal.
const Case kCases[] = {
    {{}, false, false},
    {{}, true, false},
    {{{"TERM", "xterm"}}, true, true},
    {{{"TERM", ""}}, true, true},
    {{{"TERM", "dumb"}}, true, false},
    {{{"TERM", "xterm"}}, false, false},
    {{{"CLICOLOR_FORCE", "1"}}, false, true},
    {{{"CLICOLOR_FORCE", ""}}, false, false},
    {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, false},
    {{{"NO_COLOR", ""}, {"TERM", "xterm"}}, true, true},
    {{{"NO_COLOR", "1"}, {"TERM", "xterm"}}, true, false},
    {{{"CLICOLOR", "0"}, {"TERM", "xterm"}}, true, false},
    {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}}, false, true},
    {{{"CLICOLOR", ""}, {"TERM", "dumb"}}, true, true},
    {{{"CLICOLOR", "1"}}, false, false},
    {{{"CI", ""}}, true, true},
    {{{"CI", "true"}}, false, false},
    {{{"CI", "true"}, {"TERM", "dumb"}}, true, true},
};

TEST(ColourDecision, FollowsTheEnvironmentRulesInOrder) {
  for (const Case& c : kCases) {
    std::string shown;
    for (const auto& [key, value] : c.environment) shown += key + "=" + value + " ";
    SCOPED_TRACE(shown + (c.terminal ? "(terminal)" : "(not a terminal)"));
    // Answers from the row alone, with nullopt for an unset name. The return type is spelled out
    // because the two returns have different types. The row is captured by reference, so the
    // lookup must not outlive this round of the loop.
    const EnvironmentLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.environment.find(std::string(name));
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(colour_wanted(lookup, c.terminal), c.coloured);
  }
}

// Adds the program name and answers true for every stream, which turns the escape sequences on. A
// line that parses without a usage outcome makes std::get throw, so only rejected lines and help
// requests belong here.
UsageOutcome coloured(std::vector<std::string> words) {
  words.insert(words.begin(), "zelvan-proc");
  return std::get<UsageOutcome>(parse_command_line(words, [](int) { return true; }));
}

// The expected texts are pasted from role macros laid out as the text reads.
// clang-format off
#define BOLD "\x1b[1m"
// Ends every attribute at once, so roles cannot be nested: text after an inner role would come out
// plain.
#define RESET "\x1b[0m"
#define ERROR BOLD "\x1b[31m" "error:" RESET
#define USAGE BOLD "\x1b[4m" "Usage:" RESET
#define HEADER(word) BOLD "\x1b[4m" word RESET
#define LITERAL(word) BOLD word RESET
#define VALID(word) "\x1b[32m" word RESET
#define INVALID(word) "\x1b[33m" word RESET
#define FOOTER "\n\nFor more information, try '" LITERAL("--help") "'.\n"

TEST(ColouredText, ErrorRoles) {
  EXPECT_EQ(coloured({"exce"}).text,
            ERROR " unrecognized subcommand '" INVALID("exce") "'\n\n"
            "  " VALID("tip:") " a similar subcommand exists: '" VALID("exec") "'\n\n"
            USAGE " " LITERAL("zelvan-proc") " <COMMAND>" FOOTER);
  // The same option has two looks: green as a whole in the list of missing arguments, but in the
  // usage line only its name is bold and its placeholder plain.
  EXPECT_EQ(coloured({"exec", "--cwd", "x"}).text,
            ERROR " the following required arguments were not provided:\n"
            "  " VALID("--cmd <CMD>") "\n\n"
            USAGE " " LITERAL("zelvan-proc exec") " " LITERAL("--cmd") " <CMD> "
            LITERAL("--cwd") " <CWD>" FOOTER);
  EXPECT_EQ(coloured({"kill", "--pid", "x"}).text,
            ERROR " invalid value '" INVALID("x") "' for '" LITERAL("--pid <PID>")
            "': invalid digit found in string" FOOTER);
  EXPECT_EQ(coloured({"kill", "--pid=1", "--pid=1"}).text,
            ERROR " the argument '" INVALID("--pid <PID>") "' cannot be used multiple times\n\n"
            USAGE " " LITERAL("zelvan-proc kill") " [OPTIONS] " LITERAL("--pid") " <PID>" FOOTER);
  EXPECT_EQ(coloured({"--", "kill"}).text,
            ERROR " unexpected argument '" INVALID("kill") "' found\n\n"
            "  " VALID("tip:") " subcommand '" VALID("kill") "' exists; to use it, remove the '"
            INVALID("--") "' before it\n\n"
            USAGE " " LITERAL("zelvan-proc") " <COMMAND>" FOOTER);
}

TEST(ColouredText, HelpPageRoles) {
  const UsageOutcome outcome = coloured({"kill", "--help"});
  // Padding counts visible characters only. Each description starts after 23 of them: 6 + 11 + 6
  // for --pid, 6 + 15 + 2 for --grace.
  EXPECT_EQ(outcome.text,
            "Kill a process by PID (graceful then force)\n\n"
            USAGE " " LITERAL("zelvan-proc kill") " [OPTIONS] " LITERAL("--pid") " <PID>\n\n"
            HEADER("Options:") "\n"
            "      " LITERAL("--pid") " <PID>      Process ID to kill\n"
            "      " LITERAL("--grace") " <GRACE>  Seconds to wait for graceful shutdown before "
            "force kill [default: 3]\n"
            "  " LITERAL("-h") ", " LITERAL("--help") "           Print help\n");
  const std::string top = coloured({"-h"}).text;
  EXPECT_NE(top.find(HEADER("Commands:") "\n  " LITERAL("exec") "    Run"), std::string::npos);
}

// clang-format on

}  // namespace
}  // namespace zelvan
