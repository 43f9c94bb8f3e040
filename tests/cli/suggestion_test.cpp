// Similar names: the Jaro similarity itself, the subcommand list and the best option with its
// tie rules, and the search of the subcommands' options from the top level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/similarity.h"

namespace zelvan {
namespace {

TEST(JaroSimilarity, MatchesKnownValues) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  const Case cases[] = {
      {"", "", 1.0},
      {"", "exec", 0.0},
      {"exec", "exec", 1.0},
      {"e", "exec", (1.0 + 0.25 + 1.0) / 3},
      {"exce", "exec", (1.0 + 1.0 + 0.75) / 3},  // one transposition
      {"martha", "marhta", (1.0 + 1.0 + 5.0 / 6) / 3},
      {"dixon", "dicksonx", (0.8 + 0.5 + 1.0) / 3},
      {"abc", "xyz", 0.0},
      // Compared by code point, not by byte: "é" is one character.
      {"\xc3\xa9xec", "exec", (0.75 + 0.75 + 1.0) / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_DOUBLE_EQ(jaro_similarity(c.a, c.b), c.expected);
  }
}

std::string error_of(std::vector<std::string> words) {
  words.insert(words.begin(), "zelvan-proc");
  const ParseResult result = parse_command_line(words, [](int) { return false; });
  return std::get<UsageOutcome>(result).text;
}

struct Case {
  std::vector<std::string> words;
  std::string text;
};

#define FOOTER "\n\nFor more information, try '--help'.\n"

const Case kCases[] = {
    // Subcommands: ascending similarity, equal ones in candidate order, none below 0.7.
    {{"spas"},
     "error: unrecognized subcommand 'spas'\n\n"
     "  tip: some similar subcommands exist: 'status', 'spawn'\n\n"
     "Usage: zelvan-proc <COMMAND>" FOOTER},
    {{"e"},
     "error: unrecognized subcommand 'e'\n\n"
     "  tip: some similar subcommands exist: 'exec', 'help'\n\n"
     "Usage: zelvan-proc <COMMAND>" FOOTER},
    {{"foo"}, "error: unrecognized subcommand 'foo'\n\nUsage: zelvan-proc <COMMAND>" FOOTER},
    // Options: the best one; among equal ones the later in definition order.
    {{"exec", "--cmd", "x", "--cxd", "/"},
     "error: unexpected argument '--cxd' found\n\n"
     "  tip: a similar argument exists: '--cwd'\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --cwd <CWD>" FOOTER},
    {{"exec", "--cmd", "x", "--stdi=x"},
     "error: unexpected argument '--stdi=x' found\n\n"
     "  tip: a similar argument exists: '--stdin'\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --stdin <STDIN>" FOOTER},
    // The counted list in the order first given, after the required options, with the
    // suggested option added.
    {{"exec", "--timeout", "5", "--arg", "a", "--cwd", "/tmp", "--arg", "b", "--cmd", "ls",
      "--stdn", "x"},
     "error: unexpected argument '--stdn' found\n\n"
     "  tip: a similar argument exists: '--stdin'\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --timeout <TIMEOUT> --arg <ARGS> --cwd <CWD> "
     "--stdin <STDIN>" FOOTER},
    {{"spawn", "--stdin-pipe", "--env", "A=1", "--logg", "x"},
     "error: unexpected argument '--logg' found\n\n"
     "  tip: a similar argument exists: '--log'\n\n"
     "Usage: zelvan-proc spawn --cmd <CMD> --stdin-pipe --env <ENVS> --log <LOG>" FOOTER},
    {{"kill", "--grace", "2", "--zzz"},
     "error: unexpected argument '--zzz' found\n\n"
     "Usage: zelvan-proc kill --pid <PID> --grace <GRACE>" FOOTER},
    // From the top level, the options of the subcommands named after the unknown word.
    {{"--cmd", "ls", "exec"},
     "error: unexpected argument '--cmd' found\n\n"
     "  tip: 'exec --cmd' exists\n\n"
     "Usage: zelvan-proc <COMMAND>" FOOTER},
    {{"--cmd", "x", "spawn", "exec"},
     "error: unexpected argument '--cmd' found\n\n"
     "  tip: 'spawn --cmd' exists\n\n"
     "Usage: zelvan-proc <COMMAND>" FOOTER},
    {{"--pid=1", "kill", "status"},
     "error: unexpected argument '--pid=1' found\n\n"
     "  tip: 'kill --pid' exists\n\n"
     "Usage: zelvan-proc <COMMAND>" FOOTER},
    {{"--cmd", "kill", "exec"},
     "error: unexpected argument '--cmd' found\n\n"
     "  tip: 'exec --cmd' exists\n\n"
     "Usage: zelvan-proc <COMMAND>" FOOTER},
    {{"--cmd", "ls"},
     "error: unexpected argument '--cmd' found\n\nUsage: zelvan-proc <COMMAND>" FOOTER},
    // No suggestions for letters, stray words, values or help paths.
    {{"-e"}, "error: unexpected argument '-e' found\n\nUsage: zelvan-proc <COMMAND>" FOOTER},
    {{"kill", "--pid", "1", "gracee"},
     "error: unexpected argument 'gracee' found\n\n"
     "Usage: zelvan-proc kill [OPTIONS] --pid <PID>" FOOTER},
    {{"help", "exce"},
     "error: unrecognized subcommand 'exce'\n\nUsage: zelvan-proc <COMMAND>" FOOTER},
};

TEST(Suggestions, AppearInTheErrorText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.words.front());
    EXPECT_EQ(error_of(c.words), c.text);
  }
}

}  // namespace
}  // namespace zelvan
