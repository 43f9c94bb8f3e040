// The grammar: which command lines become which records, and which outcome every rejected
// line ends in, compared as whole texts (colour off).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace zelvan {
namespace {

// The records view the words they were read from, so the words of every parse are kept until
// the tests end.
ParseResult parse(std::vector<std::string> words) {
  // A deque keeps its elements in place when it grows at the end, so references and views from
  // earlier parses stay valid. Being static, it also outlives the test that made the call, and it
  // is never emptied.
  static std::deque<std::vector<std::string>> kept;
  std::vector<std::string>& argv = kept.emplace_back(std::move(words));
  // The name goes in before parsing, because inserting at the front shifts every word and would
  // spoil views taken earlier. The tables therefore list only what follows argument 0: {"kill",
  // "--pid", "5"} is parsed as zelvan-proc kill --pid 5.
  argv.insert(argv.begin(), "zelvan-proc");
  // False for every stream keeps escape sequences out of the texts, so they can be compared with
  // plain literals.
  return parse_command_line(argv, [](int) { return false; });
}

// Writes a command line for the failure trace. The brackets keep empty words and blanks visible:
// {"kill", "--pid", ""} becomes [kill][--pid][], and a pid of " 1" shows as [ 1].
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += "[" + w + "]";
  return text;
}

// A command line and the record it must give. Every Exec row states a timeout and every Kill row a
// grace, because the parser supplies 300 and 3 seconds when the option is absent. Other members
// that a row leaves out belong to options that were not given, so a stray value in one of them
// fails the row too.
struct Accepted {
  std::vector<std::string> words;
  Commands expected;
};

// Infinity equals itself, so it can stand in a table compared with ==. It is the expected value
// both for the word "inf" and for 1e400, which is too large for a double and is accepted, not
// rejected. At the other end, 1e-400 becomes 0.0. NaN equals nothing, so it has a test of its own
// below.
const double kInf = std::numeric_limits<double>::infinity();

// Laid out by hand, one case to a row.
// clang-format off
const Accepted kAccepted[] = {
    // --arg takes the next word whatever it looks like.
    {{"exec", "--cmd", "ls", "--arg", "-la", "--arg", "--color=auto"},
     Exec{.cmd = "ls", .args = {"-la", "--color=auto"}, .timeout = 300.0}},
    {{"exec", "--cmd", "ls", "--arg", "--cmd"},
     Exec{.cmd = "ls", .args = {"--cmd"}, .timeout = 300.0}},
    {{"exec", "--arg", "-h", "--cmd", "ls"}, Exec{.cmd = "ls", .args = {"-h"}, .timeout = 300.0}},
    {{"exec", "--arg", "--arg", "--arg", "--", "--arg", "--help", "--cmd", "x"},
     Exec{.cmd = "x", .args = {"--arg", "--", "--help"}, .timeout = 300.0}},
    {{"exec", "--cmd", "x", "--arg=-v", "--arg="},
     Exec{.cmd = "x", .args = {"-v", ""}, .timeout = 300}},
    // "=" forms and empty values; "-h" only as an attached value.
    {{"exec", "--cmd=-h"}, Exec{.cmd = "-h", .timeout = 300.0}},
    {{"exec", "--cmd="}, Exec{.cmd = "", .timeout = 300.0}},
    {{"exec", "--cmd", ""}, Exec{.cmd = "", .timeout = 300.0}},
    {{"exec", "--cmd", "-"}, Exec{.cmd = "-", .timeout = 300.0}},
    {{"exec", "--cmd", "a", "--stdin="},
     Exec{.cmd = "a", .stdin = std::string(), .timeout = 300.0}},
    {{"exec", "--cmd", "a", "--cwd=x=y"}, Exec{.cmd = "a", .cwd = "x=y", .timeout = 300.0}},
    // Any order; lists keep command-line order; a trailing "--" is ignored.
    {{"exec", "--timeout", "5", "--cmd", "sleep", "--arg", "10"},
     Exec{.cmd = "sleep", .args = {"10"}, .timeout = 5.0}},
    {{"exec", "--cmd", "a", "--env", "A=1", "--env", "A=2", "--"},
     Exec{.cmd = "a", .envs = {"A=1", "A=2"}, .timeout = 300.0}},
    {{"exec", "--stdin-pipe", "--cwd", "/tmp", "--stdin", "data", "--cmd", "x"},
     Exec{.cmd = "x", .cwd = "/tmp", .stdin = "data", .stdin_pipe = true, .timeout = 300.0}},
    // Float literals.
    {{"exec", "--cmd", "x", "--timeout", "1e3"}, Exec{.cmd = "x", .timeout = 1000.0}},
    {{"exec", "--cmd", "x", "--timeout=-5"}, Exec{.cmd = "x", .timeout = -5.0}},
    {{"exec", "--cmd", "x", "--timeout", "inf"}, Exec{.cmd = "x", .timeout = kInf}},
    {{"exec", "--cmd", "x", "--timeout=-InFiNiTy"}, Exec{.cmd = "x", .timeout = -kInf}},
    {{"exec", "--cmd", "x", "--timeout", "+1.5E+2"}, Exec{.cmd = "x", .timeout = 150.0}},
    {{"exec", "--cmd", "x", "--timeout", ".5"}, Exec{.cmd = "x", .timeout = 0.5}},
    {{"exec", "--cmd", "x", "--timeout", "5."}, Exec{.cmd = "x", .timeout = 5.0}},
    {{"exec", "--cmd", "x", "--timeout", "1e400"}, Exec{.cmd = "x", .timeout = kInf}},
    {{"exec", "--cmd", "x", "--timeout", "1e-400"}, Exec{.cmd = "x", .timeout = 0.0}},
    {{"exec", "--cmd", "x", "--timeout", "0.1"}, Exec{.cmd = "x", .timeout = 0.1}},
    {{"spawn", "--cmd", "x", "--log", "/tmp/l", "--stdin", "s", "--stdin-pipe", "--env", "K=V",
      "--arg", "a"},
     Spawn{.cmd = "x", .args = {"a"}, .log = "/tmp/l", .envs = {"K=V"}, .stdin = "s",
           .stdin_pipe = true}},
    {{"spawn", "--cmd", "x"}, Spawn{.cmd = "x"}},
    // Process ids.
    {{"kill", "--pid", "5"}, Kill{.pid = 5, .grace = 3.0}},
    {{"kill", "--grace", "0.25", "--pid", "+7"}, Kill{.pid = 7, .grace = 0.25}},
    {{"kill", "--pid=-0"}, Kill{.pid = 0, .grace = 3.0}},
    {{"status", "--pid", "4294967295"}, Status{.pid = 4294967295u}},
    {{"status", "--pid", "0"}, Status{.pid = 0}},
};
// clang-format on

TEST(ParseAccepted, GivesTheRecord) {
  // The rows run in table order, and a line that is wrongly rejected ends the whole test at the
  // ASSERT, so later rows are not tried. A wrong record only marks its row as failed and the loop
  // goes on.
  for (const Accepted& c : kAccepted) {
    SCOPED_TRACE(joined(c.words));
    const ParseResult result = parse(c.words);
    // The message is evaluated only when the assertion fails, which is when the result does hold a
    // UsageOutcome. Read outside the message, the same std::get would throw for every accepted
    // line.
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<UsageOutcome>(result).text;
    // Comparing the variants checks first that both hold the same subcommand and then the members,
    // so an Exec never equals a Spawn with the same cmd. Seconds are compared exactly: "0.1" must
    // convert to the very double that the literal 0.1 stands for.
    EXPECT_TRUE(std::get<Cli>(result).command == c.expected);
  }
}

// Kept out of the table because a record holding NaN does not compare equal even to itself. The
// parser accepts the word and passes it on, so code that uses the timeout must be ready for a NaN.
TEST(ParseAccepted, NanIsHandedOn) {
  const ParseResult result = parse({"exec", "--cmd", "x", "--timeout", "NaN"});
  ASSERT_TRUE(std::holds_alternative<Cli>(result));
  EXPECT_TRUE(std::isnan(std::get<Exec>(std::get<Cli>(result).command).timeout));
}

// Each round parses a bad line and then a good one, so anything remembered between calls would
// show. If the options seen were kept, the --pid of the second round would be reported as a
// repetition of the first round's.
TEST(ParseAccepted, RepeatedCallsInOneProcessAreIndependent) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::holds_alternative<UsageOutcome>(parse({"exec", "--cmd", "a", "--cmd", "b"})));
    const ParseResult ok = parse({"kill", "--pid", "9"});
    ASSERT_TRUE(std::holds_alternative<Cli>(ok));
    // The Kill is wrapped in Commands because the comparison of variants does not convert a bare
    // alternative. Its grace of 3.0 is the default, as the line gives only the pid.
    EXPECT_TRUE(std::get<Cli>(ok).command == Commands(Kill{.pid = 9, .grace = 3.0}));
  }
}

// A rejected command line with the kind and the whole text it must end in. The stream and the exit
// status are not in the row, since they are 2 for every rejected line and the test checks them
// there.
struct Rejected {
  // Bytes that are not valid UTF-8 are written as hex escapes. Such an escape takes in every hex
  // digit that follows it, so "-\xff\x41" has to spell its letter A as an escape too: in "\xffA"
  // the A would become part of the number.
  std::vector<std::string> words;
  // Similar words can end in different kinds. "--pid=-1" attaches its value, so the number is read
  // and found out of range: InvalidValue. In "--pid -5" the second word looks like an option and
  // is not taken as the value: UnexpectedArgument.
  UsageErrorKind kind;
  std::string text;
};

// Starts with the line feeds that end the message and leave a blank line, so a row's own text must
// not end in a line feed. In the rows, invalid and missing values go straight to this footer,
// while the other kinds have a usage line before it.
#define FOOTER "\n\nFor more information, try '--help'.\n"
// The general form of the usage line. When an unexpected argument follows an optional option that
// already has its value, the line names the options given instead, so those rows write it out:
// after --cmd a --timeout 1 it reads "exec --cmd <CMD> --timeout <TIMEOUT>". Required options come
// first there, even when typed later. A repeated option or invalid UTF-8 keeps the general form.
#define EXEC_USAGE "\n\nUsage: zelvan-proc exec [OPTIONS] --cmd <CMD>"
// Also expected for "help kill --pid": the help path has already reached kill when the unknown
// word is met, so the usage line is that of kill and not the top one.
#define KILL_USAGE "\n\nUsage: zelvan-proc kill [OPTIONS] --pid <PID>"
// For errors met before a subcommand is entered, which includes a wrong first word after "help". A
// misspelt --hlep is the exception among these rows: its usage line names the suggested --help.
#define TOP_USAGE "\n\nUsage: zelvan-proc <COMMAND>"

// Laid out by hand, one case to a row.
// clang-format off
const Rejected kRejected[] = {
    // Conversion reasons of process ids.
    {{"kill", "--pid", ""}, UsageErrorKind::InvalidValue,
     "error: invalid value '' for '--pid <PID>': cannot parse integer from empty string" FOOTER},
    {{"kill", "--pid", "0x10"}, UsageErrorKind::InvalidValue,
     "error: invalid value '0x10' for '--pid <PID>': invalid digit found in string" FOOTER},
    {{"kill", "--pid", "+"}, UsageErrorKind::InvalidValue,
     "error: invalid value '+' for '--pid <PID>': invalid digit found in string" FOOTER},
    {{"kill", "--pid", " 1"}, UsageErrorKind::InvalidValue,
     "error: invalid value ' 1' for '--pid <PID>': invalid digit found in string" FOOTER},
    {{"kill", "--pid", "1_000"}, UsageErrorKind::InvalidValue,
     "error: invalid value '1_000' for '--pid <PID>': invalid digit found in string" FOOTER},
    {{"kill", "--pid", "99999999999999999999"}, UsageErrorKind::InvalidValue,
     "error: invalid value '99999999999999999999' for '--pid <PID>': number too large to fit in "
     "target type" FOOTER},
    {{"kill", "--pid=-99999999999999999999"}, UsageErrorKind::InvalidValue,
     "error: invalid value '-99999999999999999999' for '--pid <PID>': number too small to fit "
     "in target type" FOOTER},
    {{"kill", "--pid", "4294967296"}, UsageErrorKind::InvalidValue,
     "error: invalid value '4294967296' for '--pid <PID>': 4294967296 is not in "
     "0..=4294967295" FOOTER},
    {{"status", "--pid=-1"}, UsageErrorKind::InvalidValue,
     "error: invalid value '-1' for '--pid <PID>': -1 is not in 0..=4294967295" FOOTER},
    // Conversion reasons of seconds.
    {{"exec", "--cmd", "x", "--timeout", ""}, UsageErrorKind::InvalidValue,
     "error: invalid value '' for '--timeout <TIMEOUT>': cannot parse float from empty "
     "string" FOOTER},
    {{"kill", "--pid", "1", "--grace", "1,5"}, UsageErrorKind::InvalidValue,
     "error: invalid value '1,5' for '--grace <GRACE>': invalid float literal" FOOTER},
    {{"kill", "--pid", "1", "--grace", "."}, UsageErrorKind::InvalidValue,
     "error: invalid value '.' for '--grace <GRACE>': invalid float literal" FOOTER},
    {{"kill", "--pid", "1", "--grace", "1e"}, UsageErrorKind::InvalidValue,
     "error: invalid value '1e' for '--grace <GRACE>': invalid float literal" FOOTER},
    {{"kill", "--pid", "1", "--grace", "0x1p3"}, UsageErrorKind::InvalidValue,
     "error: invalid value '0x1p3' for '--grace <GRACE>': invalid float literal" FOOTER},
    {{"kill", "--pid", "1", "--grace", "infinit"}, UsageErrorKind::InvalidValue,
     "error: invalid value 'infinit' for '--grace <GRACE>': invalid float literal" FOOTER},
    // A word that looks like an option is not taken as a value.
    {{"exec", "--cmd", "-h"}, UsageErrorKind::MissingValue,
     "error: a value is required for '--cmd <CMD>' but none was supplied" FOOTER},
    {{"exec", "--cmd", "--cwd", "/tmp"}, UsageErrorKind::MissingValue,
     "error: a value is required for '--cmd <CMD>' but none was supplied" FOOTER},
    {{"exec", "--cwd", "--stdin-pipe=x"}, UsageErrorKind::MissingValue,
     "error: a value is required for '--cwd <CWD>' but none was supplied" FOOTER},
    {{"exec", "--cmd", "-x"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-x' found" EXEC_USAGE FOOTER},
    {{"kill", "--pid", "-5"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-5' found" KILL_USAGE FOOTER},
    {{"exec", "--cmd", "ls", "-12"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-1' found" EXEC_USAGE FOOTER},
    {{"exec", "--cmd", "--", "x"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument 'x' found" EXEC_USAGE FOOTER},
    {{"exec", "--cmd", "ls", "--", "-l"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-l' found" EXEC_USAGE FOOTER},
    {{"exec", "--cmd", "--"}, UsageErrorKind::MissingValue,
     "error: a value is required for '--cmd <CMD>' but none was supplied" FOOTER},
    {{"exec", "--arg"}, UsageErrorKind::MissingValue,
     "error: a value is required for '--arg <ARGS>' but none was supplied" FOOTER},
    // An unknown option wins over the option still waiting for its value, which then does not
    // count; an option that has its value is checked first, in either form.
    {{"exec", "--cwd", "--bogus"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '--bogus' found" EXEC_USAGE FOOTER},
    {{"exec", "--timeout", "abc", "--bogus=1"}, UsageErrorKind::InvalidValue,
     "error: invalid value 'abc' for '--timeout <TIMEOUT>': invalid float literal" FOOTER},
    {{"exec", "--cmd", "a", "--timeout", "1", "--bogus"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '--bogus' found\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --timeout <TIMEOUT>" FOOTER},
    // Repetition, in either form, flags included.
    {{"exec", "--cmd=a", "--cmd", "b"}, UsageErrorKind::RepeatedArgument,
     "error: the argument '--cmd <CMD>' cannot be used multiple times" EXEC_USAGE FOOTER},
    {{"exec", "--cmd", "a", "--stdin-pipe", "--stdin-pipe"}, UsageErrorKind::RepeatedArgument,
     "error: the argument '--stdin-pipe' cannot be used multiple times" EXEC_USAGE FOOTER},
    {{"kill", "--pid", "1", "--pid", "2"}, UsageErrorKind::RepeatedArgument,
     "error: the argument '--pid <PID>' cannot be used multiple times" KILL_USAGE FOOTER},
    {{"exec", "--cmd", "a", "--stdin-pipe=true"}, UsageErrorKind::UnexpectedValue,
     "error: unexpected value 'true' for '--stdin-pipe' found; no more were expected\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --stdin-pipe" FOOTER},
    {{"exec", "--env", "A=1", "--cmd", "a", "--help="}, UsageErrorKind::UnexpectedValue,
     "error: unexpected value '' for '--help' found; no more were expected\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --env <ENVS> --help" FOOTER},
    // The order of checks: a value is checked when its option completes, before help and
    // before the required options.
    {{"kill", "--grace", "x"}, UsageErrorKind::InvalidValue,
     "error: invalid value 'x' for '--grace <GRACE>': invalid float literal" FOOTER},
    {{"kill", "--grace"}, UsageErrorKind::MissingValue,
     "error: a value is required for '--grace <GRACE>' but none was supplied" FOOTER},
    {{"kill", "--pid", "1", "--pid"}, UsageErrorKind::MissingValue,
     "error: a value is required for '--pid <PID>' but none was supplied" FOOTER},
    {{"exec", "--timeout", "abc", "-h"}, UsageErrorKind::InvalidValue,
     "error: invalid value 'abc' for '--timeout <TIMEOUT>': invalid float literal" FOOTER},
    {{"exec", "--cmd", "a", "--cmd", "b", "--help"}, UsageErrorKind::RepeatedArgument,
     "error: the argument '--cmd <CMD>' cannot be used multiple times" EXEC_USAGE FOOTER},
    {{"exec", "--stdin-pipe", "--timeout", "9", "--cwd", "/"}, UsageErrorKind::MissingRequired,
     "error: the following required arguments were not provided:\n  --cmd <CMD>\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --stdin-pipe --timeout <TIMEOUT> --cwd <CWD>" FOOTER},
    {{"status"}, UsageErrorKind::MissingRequired,
     "error: the following required arguments were not provided:\n  --pid <PID>\n\n"
     "Usage: zelvan-proc status --pid <PID>" FOOTER},
    // Invalid UTF-8: an error for values, replacement characters in unknown words.
    {{"exec", "--cmd", "a\xff"}, UsageErrorKind::InvalidUtf8,
     "error: invalid UTF-8 was detected in one or more arguments" EXEC_USAGE FOOTER},
    {{"kill", "--pid=\xc3"}, UsageErrorKind::InvalidUtf8,
     "error: invalid UTF-8 was detected in one or more arguments" KILL_USAGE FOOTER},
    {{"exec", "--bo\xffgus"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '--bo\xef\xbf\xbdgus' found" EXEC_USAGE FOOTER},
    {{"exec", "-\xff\x41"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-\xef\xbf\xbd' found" EXEC_USAGE FOOTER},
    {{"exec", "-\xc3\xa9h"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-\xc3\xa9' found" EXEC_USAGE FOOTER},
    {{"\xff"}, UsageErrorKind::UnknownSubcommand,
     "error: unrecognized subcommand '\xef\xbf\xbd'" TOP_USAGE FOOTER},
    {{"exec", "--cmd", "x", "--stdin-pipe=\xff"}, UsageErrorKind::UnexpectedValue,
     "error: unexpected value '\xef\xbf\xbd' for '--stdin-pipe' found; no more were expected\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --stdin-pipe" FOOTER},
    // No version option, no abbreviations, no options of a subcommand before its name.
    {{"-V"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-V' found" TOP_USAGE FOOTER},
    {{"--version"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '--version' found" TOP_USAGE FOOTER},
    {{"--=x"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '--=x' found" TOP_USAGE FOOTER},
    {{"exec", "--cmd", "x", "--time", "5"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '--time' found\n\n"
     "  tip: a similar argument exists: '--timeout'\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --timeout <TIMEOUT>" FOOTER},
    {{"--hlep"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '--hlep' found\n\n"
     "  tip: a similar argument exists: '--help'\n\n"
     "Usage: zelvan-proc --help <COMMAND>" FOOTER},
    {{"exec", "-", "--cmd", "x"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument '-' found" EXEC_USAGE FOOTER},
    // "--" at the top level.
    {{"--", "--"}, UsageErrorKind::UnknownSubcommand,
     "error: unrecognized subcommand '--'" TOP_USAGE FOOTER},
    {{"--", "exce"}, UsageErrorKind::UnknownSubcommand,
     "error: unrecognized subcommand 'exce'\n\n"
     "  tip: a similar subcommand exists: 'exec'" TOP_USAGE FOOTER},
    {{"--", "help"}, UsageErrorKind::UnexpectedArgument,
     "error: unexpected argument 'help' found\n\n"
     "  tip: subcommand 'help' exists; to use it, remove the '--' before it" TOP_USAGE FOOTER},
    // A help path takes every word as a subcommand name.
    {{"help", "-h"}, UsageErrorKind::UnknownSubcommand,
     "error: unrecognized subcommand '-h'" TOP_USAGE FOOTER},
    {{"help", "exce"}, UsageErrorKind::UnknownSubcommand,
     "error: unrecognized subcommand 'exce'" TOP_USAGE FOOTER},
    {{"help", "help", "exec"}, UsageErrorKind::UnknownSubcommand,
     "error: unrecognized subcommand 'exec'\n\nUsage: zelvan-proc help [COMMAND]..." FOOTER},
    {{"help", "kill", "--pid"}, UsageErrorKind::UnknownSubcommand,
     "error: unrecognized subcommand '--pid'" KILL_USAGE FOOTER},
};
// clang-format on

// Each option is checked as soon as it has its value, "--name value" as "--name=value": the
// first wrong word is the one reported, whatever follows it and whichever form it took.
TEST(ParseRejected, BothFormsOfAnOptionReportTheSameError) {
  // Each row gives one command line in both forms and the single text that both must produce. All
  // but the last row put a second wrong word after the first mistake, such as --bogus, extra or
  // -5, to show that it does not take over the report. The last row has no early mistake. Its
  // --env=A=1 also shows that only the first "=" separates the name from the value, which is A=1.
  const struct {
    std::vector<std::string> spaced;
    std::vector<std::string> attached;
    std::string text;
  } cases[] = {
      {{"exec", "--timeout", "x", "--bogus"},
       {"exec", "--timeout=x", "--bogus"},
       "error: invalid value 'x' for '--timeout <TIMEOUT>': invalid float literal" FOOTER},
      {{"exec", "--timeout", "x", "extra"},
       {"exec", "--timeout=x", "extra"},
       "error: invalid value 'x' for '--timeout <TIMEOUT>': invalid float literal" FOOTER},
      {{"kill", "--pid", "x", "-5"},
       {"kill", "--pid=x", "-5"},
       "error: invalid value 'x' for '--pid <PID>': invalid digit found in string" FOOTER},
      {{"exec", "--cmd", "a", "--cmd", "b", "-5"},
       {"exec", "--cmd=a", "--cmd=b", "-5"},
       "error: the argument '--cmd <CMD>' cannot be used multiple times" EXEC_USAGE FOOTER},
      {{"exec", "--cmd", "a", "--cmd", "b", "--bogus"},
       {"exec", "--cmd=a", "--cmd=b", "--bogus"},
       "error: the argument '--cmd <CMD>' cannot be used multiple times" EXEC_USAGE FOOTER},
      {{"exec", "--cmd", "a", "--cmd", "b", "extra"},
       {"exec", "--cmd=a", "--cmd=b", "extra"},
       "error: the argument '--cmd <CMD>' cannot be used multiple times" EXEC_USAGE FOOTER},
      {{"exec", "--cmd", "a", "--timeout", "1", "--timeout", "2", "--bogus"},
       {"exec", "--cmd=a", "--timeout=1", "--timeout=2", "--bogus"},
       "error: the argument '--timeout <TIMEOUT>' cannot be used multiple times" EXEC_USAGE FOOTER},
      {{"exec", "--cmd", "a", "--timeout", "1", "--timeout", "2", "--tiemout"},
       {"exec", "--cmd=a", "--timeout=1", "--timeout=2", "--tiemout"},
       "error: the argument '--timeout <TIMEOUT>' cannot be used multiple times" EXEC_USAGE FOOTER},
      {{"exec", "--cmd", "a\xff", "--bogus"},
       {"exec", "--cmd=a\xff", "--bogus"},
       "error: invalid UTF-8 was detected in one or more arguments" EXEC_USAGE FOOTER},
      // An option that has its value counts for the usage line of an error that follows.
      {{"exec", "--cmd", "a", "--timeout", "2", "--env", "A=1", "--bogus"},
       {"exec", "--cmd=a", "--timeout=2", "--env=A=1", "--bogus"},
       "error: unexpected argument '--bogus' found\n\n"
       "Usage: zelvan-proc exec --cmd <CMD> --timeout <TIMEOUT> --env <ENVS>" FOOTER},
  };
  for (const auto& c : cases) {
    // Both forms are held against the same expected text, so if both pass they also agree with
    // each other. The trace shows which of the two failed.
    for (const auto& words : {c.spaced, c.attached}) {
      SCOPED_TRACE(joined(words));
      const ParseResult result = parse(words);
      ASSERT_TRUE(std::holds_alternative<UsageOutcome>(result));
      // Only the text is compared here. The kind, stream and exit status of such errors are
      // checked by EndsInTheExactUsageError.
      EXPECT_EQ(std::get<UsageOutcome>(result).text, c.text);
    }
  }
}

// Many rows fix which of several possible errors is reported. After --cmd, the word -h is a known
// option, so the value of --cmd is missing, while the unknown -x is itself reported as unexpected.
// A value is also checked before a later help request counts: "--timeout abc -h" ends in the
// invalid value and shows no help page.
TEST(ParseRejected, EndsInTheExactUsageError) {
  // In a group of short options the error names one character, not the whole word: -12 is reported
  // as '-1'. A character may be several bytes long, so for "-\xc3\xa9h" both bytes of the first
  // character are shown and the h is dropped.
  for (const Rejected& c : kRejected) {
    SCOPED_TRACE(joined(c.words));
    const ParseResult result = parse(c.words);
    // Guards the std::get below, which would throw if the line had been accepted. It also ends the
    // test there, so the rows after it are not tried.
    ASSERT_TRUE(std::holds_alternative<UsageOutcome>(result));
    const auto& outcome = std::get<UsageOutcome>(result);
    EXPECT_EQ(outcome.kind, c.kind);
    // Errors go to standard error, which leaves standard output free for results.
    EXPECT_EQ(outcome.stream_fd, 2);
    EXPECT_EQ(outcome.exit_status, 2);
    // Compares the complete text, so a changed tip, usage line, blank line or final line feed
    // fails the row. A change of wording in the parser therefore has to be made in this table as
    // well.
    EXPECT_EQ(outcome.text, c.text);
  }
}

// A line that asks for help and the start of the page it must get. Words after the request are not
// examined, so "exec --cmd ls --help extra" and "-hV" still show a page, and "exec -h --cmd"
// reports no missing value. A mistake before the request wins instead; those lines are in
// kRejected.
struct HelpCase {
  std::vector<std::string> words;
  std::string first_line;  // the about text tells which page it is
};

// Laid out by hand, one case to a row.
// clang-format off
const HelpCase kHelp[] = {
    {{"-h"}, "Cross-platform process lifecycle manager"},
    {{"help"}, "Cross-platform process lifecycle manager"},
    {{"-hV"}, "Cross-platform process lifecycle manager"},
    {{"--help", "--bogus"}, "Cross-platform process lifecycle manager"},
    {{"exec", "-h", "--cmd"}, "Run a command, wait for completion, capture output"},
    {{"exec", "-hx"}, "Run a command, wait for completion, capture output"},
    {{"exec", "--cmd", "ls", "--help", "extra"}, "Run a command, wait for completion, capture output"},
    {{"help", "spawn"}, "Spawn a detached/daemonized child process"},
    {{"kill", "--grace", "1", "-h"}, "Kill a process by PID (graceful then force)"},
    {{"help", "status"}, "Check if a process is alive"},
    {{"help", "help"}, "Print this message or the help of the given subcommand(s)"},
};
// clang-format on

TEST(ParseHelp, TakesEffectWhereItIsRead) {
  for (const HelpCase& c : kHelp) {
    SCOPED_TRACE(joined(c.words));
    const ParseResult result = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<UsageOutcome>(result));
    const auto& outcome = std::get<UsageOutcome>(result);
    // This kind separates help that was asked for from the same page shown for an empty command
    // line, which counts as an error.
    EXPECT_EQ(outcome.kind, UsageErrorKind::HelpRequested);
    // Requested help is a normal result: it goes to standard output and exits with 0, unlike the
    // rejected lines, which use 2 for both.
    EXPECT_EQ(outcome.stream_fd, 1);
    EXPECT_EQ(outcome.exit_status, 0);
    // Only the first line is compared, which is enough to tell the pages of the subcommands apart.
    // The layout of a page is compared in full for kill in the colour tests.
    EXPECT_EQ(outcome.text.substr(0, outcome.text.find('\n')), c.first_line);
  }
}

TEST(ParseHelp, EmptyCommandLineShowsTheTopPageAsAnError) {
  // Copied out of the result, because parse returns a temporary: a reference obtained from
  // std::get would dangle after this statement.
  const auto asked = std::get<UsageOutcome>(parse({"--help"}));
  // With the name that parse adds, these are a bare "zelvan-proc" and "zelvan-proc --". The second
  // is empty too, since "--" only ends the options and nothing follows it. One word more changes
  // the outcome: in "-- --" the second "--" is read as an unknown subcommand.
  for (const auto& words : {std::vector<std::string>{}, std::vector<std::string>{"--"}}) {
    const auto outcome = std::get<UsageOutcome>(parse(words));
    EXPECT_EQ(outcome.kind, UsageErrorKind::HelpForEmptyCommandLine);
    EXPECT_EQ(outcome.stream_fd, 2);
    EXPECT_EQ(outcome.exit_status, 2);
    // The page is the same as the one --help prints, so only the kind, the stream and the exit
    // status tell the two cases apart.
    EXPECT_EQ(outcome.text, asked.text);
  }
  // Not even argument 0.
  const auto bare = std::get<UsageOutcome>(parse_command_line({}, [](int) { return false; }));
  // The parser is called directly here because parse would add the program name. With no words at
  // all there is no argument 0 to read, so neither skipping it nor building the page may rely on
  // it being there.
  EXPECT_EQ(bare.text, asked.text);
}

}  // namespace
}  // namespace zelvan
