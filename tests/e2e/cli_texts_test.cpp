// Every help page and usage error of the tool, run end to end: the exact bytes on standard
// output and standard error, and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

// Runs the tool once for each row of kCases and compares exit status, standard output and standard
// error with whole expected texts. The help pages are constants shared by several rows, and the
// error rows build their text in place and end it with kFooter. run_plain starts these runs, with
// an environment made from this list of colour variables and no settings of its own, because the
// expected texts hold no escape sequences. Two more tests cover the program name shown in the
// texts and a standard output that nobody reads.
const std::vector<std::string> kColourVariables = {"NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM",
                                                   "CI"};

// `argv` includes argument zero, which the caller chooses; ProgramNameFromArgumentZero relies on
// that.
ToolRun run_plain(std::vector<std::string> argv) {
  ToolInvocation invocation;
  invocation.argv = std::move(argv);
  invocation.env = environment_with({}, kColourVariables);
  return run_tool(invocation);
}

// The raw string begins right after the parenthesis and ends with one line feed, so the page has
// no blank line at either end. The same page serves as an answer on standard output with status 0,
// and on standard error with status 2 when no subcommand is given.
const std::string kTopPage = R"(Cross-platform process lifecycle manager

Usage: zelvan-proc <COMMAND>

Commands:
  exec    Run a command, wait for completion, capture output
  spawn   Spawn a detached/daemonized child process
  kill    Kill a process by PID (graceful then force)
  status  Check if a process is alive
  help    Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
)";

// The longest option sets the column of the descriptions: 6 blanks, 19 characters of "--timeout
// <TIMEOUT>" and 2 more blanks make 27. A longer option would move the text of every row.
const std::string kExecPage = R"(Run a command, wait for completion, capture output

Usage: zelvan-proc exec [OPTIONS] --cmd <CMD>

Options:
      --cmd <CMD>          Command to execute
      --arg <ARGS>         Arguments (repeatable, may start with -)
      --cwd <CWD>          Working directory (optional)
      --stdin <STDIN>      Data to pipe to stdin (optional, for small payloads)
      --stdin-pipe         Read stdin data from own stdin pipe (for large payloads)
      --env <ENVS>         Environment variable to set (KEY=VALUE, repeatable)
      --timeout <TIMEOUT>  Timeout in seconds (default: 300) [default: 300]
  -h, --help               Print help
)";

// Here "--stdin <STDIN>" is the longest option, so the descriptions start after 6 + 15 + 2 = 23
// characters.
const std::string kSpawnPage = R"(Spawn a detached/daemonized child process

Usage: zelvan-proc spawn [OPTIONS] --cmd <CMD>

Options:
      --cmd <CMD>      Command to execute
      --arg <ARGS>     Arguments (repeatable, may start with -)
      --log <LOG>      File to redirect stdout/stderr to (optional)
      --env <ENVS>     Environment variable to set (KEY=VALUE, repeatable)
      --stdin <STDIN>  Data to pipe to stdin (optional)
      --stdin-pipe     Read stdin data from own stdin pipe (for large payloads)
  -h, --help           Print help
)";

// The usage line has [OPTIONS] because --grace may be left out; --pid is required and so is
// spelled out.
const std::string kKillPage = R"(Kill a process by PID (graceful then force)

Usage: zelvan-proc kill [OPTIONS] --pid <PID>

Options:
      --pid <PID>      Process ID to kill
      --grace <GRACE>  Seconds to wait for graceful shutdown before force kill [default: 3]
  -h, --help           Print help
)";

// No [OPTIONS] in this usage line: besides the help flag, the one option is the required --pid.
const std::string kStatusPage = R"(Check if a process is alive

Usage: zelvan-proc status --pid <PID>

Options:
      --pid <PID>  Process ID to check
  -h, --help       Print help
)";

// Unlike the other pages, this one lists an argument and has no options section, not even for -h.
const std::string kHelpPage = R"(Print this message or the help of the given subcommand(s)

Usage: zelvan-proc help [COMMAND]...

Arguments:
  [COMMAND]...  Print help for the subcommand(s)
)";

// The leading line feed makes the blank line before the hint, so a text put in front of it ends
// with a single line feed.
const std::string kFooter = "\nFor more information, try '--help'.\n";

// The rows copy the page and footer strings while kCases is initialised. Within one source file
// that happens in order of definition, so those constants have to stay above the table.
struct Case {
  // The words after the program name; the test puts the name in front.
  std::vector<std::string> words;
  int status;
  // In each row one of the two texts is empty: status 0 goes with text on standard output, status
  // 2 with text on standard error.
  std::string out;
  // Usage lines in errors can depend on what was typed: "exec --cwd /tmp" gives "exec --cmd <CMD>
  // --cwd <CWD>", the missing option and the one used, while "exec --bogus" gives the general
  // "exec [OPTIONS] --cmd <CMD>". Likewise "--pid -5" is an unexpected argument, but "--pid=-1" is
  // a value out of range.
  std::string err;
};

// Laid out by hand, one case to a row.
// clang-format off
const Case kCases[] = {
    {{"--help"}, 0, kTopPage, ""},
    {{"-h"}, 0, kTopPage, ""},
    {{"help"}, 0, kTopPage, ""},
    {{}, 2, "", kTopPage},
    {{"--"}, 2, "", kTopPage},
    {{"exec", "--help"}, 0, kExecPage, ""},
    {{"exec", "-h"}, 0, kExecPage, ""},
    {{"help", "exec"}, 0, kExecPage, ""},
    {{"spawn", "--help"}, 0, kSpawnPage, ""},
    {{"help", "spawn"}, 0, kSpawnPage, ""},
    {{"kill", "--help"}, 0, kKillPage, ""},
    {{"kill", "-h"}, 0, kKillPage, ""},
    {{"status", "--help"}, 0, kStatusPage, ""},
    {{"help", "status"}, 0, kStatusPage, ""},
    {{"help", "help"}, 0, kHelpPage, ""},
    {{"exec", "-h", "--cmd"}, 0, kExecPage, ""},
    {{"exec", "--cwd", "/tmp"}, 2, "",
     "error: the following required arguments were not provided:\n"
     "  --cmd <CMD>\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --cwd <CWD>\n" + kFooter},
    {{"kill"}, 2, "",
     "error: the following required arguments were not provided:\n"
     "  --pid <PID>\n\n"
     "Usage: zelvan-proc kill --pid <PID>\n" + kFooter},
    {{"exce", "--cmd", "ls"}, 2, "",
     "error: unrecognized subcommand 'exce'\n\n"
     "  tip: a similar subcommand exists: 'exec'\n\n"
     "Usage: zelvan-proc <COMMAND>\n" + kFooter},
    {{"e"}, 2, "",
     "error: unrecognized subcommand 'e'\n\n"
     "  tip: some similar subcommands exist: 'exec', 'help'\n\n"
     "Usage: zelvan-proc <COMMAND>\n" + kFooter},
    {{"foo"}, 2, "", "error: unrecognized subcommand 'foo'\n\nUsage: zelvan-proc <COMMAND>\n" + kFooter},
    {{"exec", "--cmd", "ls", "--tiemout", "5"}, 2, "",
     "error: unexpected argument '--tiemout' found\n\n"
     "  tip: a similar argument exists: '--timeout'\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --timeout <TIMEOUT>\n" + kFooter},
    {{"exec", "--bogus"}, 2, "",
     "error: unexpected argument '--bogus' found\n\n"
     "Usage: zelvan-proc exec [OPTIONS] --cmd <CMD>\n" + kFooter},
    {{"exec", "--cmd", "ls", "--bogus"}, 2, "",
     "error: unexpected argument '--bogus' found\n\n"
     "Usage: zelvan-proc exec --cmd <CMD>\n" + kFooter},
    {{"exec", "--cmd", "ls", "extra"}, 2, "",
     "error: unexpected argument 'extra' found\n\n"
     "Usage: zelvan-proc exec [OPTIONS] --cmd <CMD>\n" + kFooter},
    {{"kill", "--pid", "-5"}, 2, "",
     "error: unexpected argument '-5' found\n\n"
     "Usage: zelvan-proc kill [OPTIONS] --pid <PID>\n" + kFooter},
    {{"--cmd", "ls", "exec"}, 2, "",
     "error: unexpected argument '--cmd' found\n\n"
     "  tip: 'exec --cmd' exists\n\n"
     "Usage: zelvan-proc <COMMAND>\n" + kFooter},
    {{"--", "exec"}, 2, "",
     "error: unexpected argument 'exec' found\n\n"
     "  tip: subcommand 'exec' exists; to use it, remove the '--' before it\n\n"
     "Usage: zelvan-proc <COMMAND>\n" + kFooter},
    {{"kill", "--pid", "abc"}, 2, "",
     "error: invalid value 'abc' for '--pid <PID>': invalid digit found in string\n" + kFooter},
    {{"kill", "--pid=-1"}, 2, "",
     "error: invalid value '-1' for '--pid <PID>': -1 is not in 0..=4294967295\n" + kFooter},
    {{"exec", "--cmd", "x", "--timeout", "abc"}, 2, "",
     "error: invalid value 'abc' for '--timeout <TIMEOUT>': invalid float literal\n" + kFooter},
    {{"exec", "--cmd"}, 2, "",
     "error: a value is required for '--cmd <CMD>' but none was supplied\n" + kFooter},
    {{"exec", "--cmd", "ls", "--stdin-pipe=yes"}, 2, "",
     "error: unexpected value 'yes' for '--stdin-pipe' found; no more were expected\n\n"
     "Usage: zelvan-proc exec --cmd <CMD> --stdin-pipe\n" + kFooter},
    {{"exec", "--cmd", "a", "--cmd", "b"}, 2, "",
     "error: the argument '--cmd <CMD>' cannot be used multiple times\n\n"
     "Usage: zelvan-proc exec [OPTIONS] --cmd <CMD>\n" + kFooter},
    {{"help", "nosuch"}, 2, "",
     "error: unrecognized subcommand 'nosuch'\n\nUsage: zelvan-proc <COMMAND>\n" + kFooter},
    {{"help", "exec", "x"}, 2, "",
     "error: unrecognized subcommand 'x'\n\n"
     "Usage: zelvan-proc exec [OPTIONS] --cmd <CMD>\n" + kFooter},
    {{"exec", "--cmd", "\xff"}, 2, "",
     "error: invalid UTF-8 was detected in one or more arguments\n\n"
     "Usage: zelvan-proc exec [OPTIONS] --cmd <CMD>\n" + kFooter},
};
// clang-format on

class CommandLineTexts : public ProcessHygiene {};

TEST_F(CommandLineTexts, ExactBytesStreamsAndStatus) {
  for (const Case& c : kCases) {
    std::vector<std::string> argv{"zelvan-proc"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    // Names the command line in a failure message, as the rows have no names of their own. For the
    // row without words it is just "zelvan-proc".
    std::string shown;
    for (const auto& word : c.words) shown += " " + word;
    SCOPED_TRACE("zelvan-proc" + shown);
    const ToolRun run = run_plain(argv);
    // These checks do not stop the test, so one run reports every row that differs.
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Usage lines show the last path component of argument zero, so "/opt/tools/zp" appears as "zp".
TEST_F(CommandLineTexts, ProgramNameFromArgumentZero) {
  const ToolRun linked = run_plain({"/opt/tools/zp", "status"});
  EXPECT_EQ(linked.exit_status, 2);
  EXPECT_EQ(linked.err,
            "error: the following required arguments were not provided:\n  --pid <PID>\n\n"
            "Usage: zp status --pid <PID>\n" +
                kFooter);
  // An empty argument zero leaves no name to show, and the page falls back to "zelvan-proc".
  const ToolRun unnamed = run_plain({"", "kill", "-h"});
  EXPECT_EQ(unnamed.exit_status, 0);
  EXPECT_EQ(unnamed.out, kKillPage);
  const ToolRun named = run_plain({"./bin/zp", "-h"});
  std::string page = kTopPage;
  // 11 is the length of "zelvan-proc". Replacing the first match is enough because the top page
  // holds the name once; a second mention would need replacing too.
  page.replace(page.find("zelvan-proc"), 11, "zp");
  EXPECT_EQ(named.out, page);
}

TEST_F(CommandLineTexts, HelpIntoAClosedPipeStillExitsZero) {
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "--help"};
  invocation.env = environment_with({}, kColourVariables);
  invocation.stdout_setup = StreamSetup::DeadReader;
  const ToolRun run = run_tool(invocation);
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the writer. Signal 0
  // shows that the tool outlives it, and the checks below that it neither reports the lost output
  // nor changes its status.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace zelvan::testing
