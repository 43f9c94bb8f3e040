// Colour of help and usage errors as the tool decides it from its environment and from what
// its streams are: a pseudo-terminal, a pipe or a regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

// Runs the tool with a misspelt subcommand or a request for help, and compares each byte it writes
// with a coloured or a plain text. Each case gets its environment from environment_with, given its
// own settings and this list of names. run_on_terminal and run_into_file open a target, let
// run_onto start the tool with both output streams on it, and read back what arrived. The pipe
// cases go through run_tool instead, which keeps the two streams apart.
const std::vector<std::string> kColourVariables = {"NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM",
                                                   "CI"};

// execve takes arrays of mutable pointers that end in a null pointer. These point into `strings`,
// which must therefore stay alive and unchanged for as long as the result is used.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs the tool with standard output and standard error both on `target` and standard input on
// the null device; returns the exit status.
int run_onto(int target, std::vector<std::string> argv, std::vector<std::string> env) {
  // Whatever allocates is done before run_in_child, so the child's code is left with system calls
  // alone.
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> env_pointers = pointers_to(env);
  const std::string program = tool_path();
  const ChildRun run = run_in_child([&] {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(target, 1);
    ::dup2(target, 2);
    ::execve(program.c_str(), argv_pointers.data(), env_pointers.data());
    // Reached only if execve fails. 127 is the shell's status for a command not found and matches
    // neither 0 nor 2, the statuses expected here.
    return 127;
  });
  // A child ended by a signal has no exit status; -1 stands for that and fails the checks.
  return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

struct Captured {
  int status = -1;
  std::string bytes;
};

// The streams on a raw pseudo-terminal, so that line feeds arrive untranslated.
Captured run_on_terminal(std::vector<std::string> argv, std::vector<std::string> env) {
  int controller = -1, terminal = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  // Both descriptors are then marked close-on-exec. The copies dup2 makes in run_onto do not
  // inherit that flag, so the tool keeps the terminal as its output streams.
  if (::openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0) std::abort();
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  Captured captured;
  // The texts are far smaller than the terminal's buffer, so the tool never blocks on it
  // while we wait; its output stays readable after it has exited.
  captured.status = run_onto(terminal, std::move(argv), std::move(env));
  ::close(terminal);
  // The terminal side must be closed here before this loop: while a descriptor for it is open,
  // reading a drained controller waits instead of failing.
  char buffer[4096];
  while (true) {
    // A read interrupted by a signal (EINTR) takes neither branch below and is tried again.
    const ssize_t n = ::read(controller, buffer, sizeof buffer);
    if (n > 0) {
      captured.bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO once the terminal side is closed and drained
    }
  }
  ::close(controller);
  return captured;
}

// The file loses its name as soon as it is open, so nothing stays in /tmp even if the test dies
// midway.
Captured run_into_file(std::vector<std::string> argv, std::vector<std::string> env) {
  char path[] = "/tmp/zelvan-cli-colour-XXXXXX";
  const int file = ::mkostemp(path, O_CLOEXEC);
  if (file < 0) std::abort();
  ::unlink(path);
  Captured captured;
  // The tool's streams share this descriptor's file offset, which stands after the last byte
  // written when the run ends. Without the seek back to 0 the loop would read nothing.
  captured.status = run_onto(file, std::move(argv), std::move(env));
  ::lseek(file, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(file, buffer, sizeof buffer)) > 0)
    captured.bytes.append(buffer, static_cast<size_t>(n));
  ::close(file);
  return captured;
}

#define BOLD "\x1b[1m"
#define RESET "\x1b[0m"
// `word` has to be a string literal, since adjacent literals are joined at compile time:
// LITERAL("-h") becomes "\x1b[1m-h\x1b[0m".
#define LITERAL(word) BOLD word RESET

// The label is bold red, the mistyped word yellow, the tip and its suggestion green. With the
// escape sequences taken out this is kPlainError, so a change of wording belongs in both.
const std::string kColouredError =
    BOLD "\x1b[31m" "error:" RESET " unrecognized subcommand '" "\x1b[33m" "exce" RESET "'\n\n"
    "  " "\x1b[32m" "tip:" RESET " a similar subcommand exists: '" "\x1b[32m" "exec" RESET "'\n\n"
    BOLD "\x1b[4m" "Usage:" RESET " " LITERAL("zelvan-proc") " <COMMAND>\n\n"
    "For more information, try '" LITERAL("--help") "'.\n";

const std::string kPlainError =
    "error: unrecognized subcommand 'exce'\n\n"
    "  tip: a similar subcommand exists: 'exec'\n\n"
    "Usage: zelvan-proc <COMMAND>\n\n"
    "For more information, try '--help'.\n";

// Columns are aligned by visible characters, not bytes: both descriptions start after 19 of them,
// 6 + 11 + 2 for --pid and 12 + 7 for --help.
const std::string kColouredStatusPage =
    "Check if a process is alive\n\n"
    BOLD "\x1b[4m" "Usage:" RESET " " LITERAL("zelvan-proc status") " " LITERAL("--pid") " <PID>\n\n"
    BOLD "\x1b[4m" "Options:" RESET "\n"
    "      " LITERAL("--pid") " <PID>  Process ID to check\n"
    "  " LITERAL("-h") ", " LITERAL("--help") "       Print help\n";

class ColourEndToEnd : public ProcessHygiene {};

TEST_F(ColourEndToEnd, OnATerminalWithTerm) {
  const auto env = environment_with({"TERM=xterm-256color"}, kColourVariables);
  const Captured error = run_on_terminal({"zelvan-proc", "exce"}, env);
  EXPECT_EQ(error.status, 2);
  EXPECT_EQ(error.bytes, kColouredError);
  const Captured help = run_on_terminal({"zelvan-proc", "status", "--help"}, env);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.bytes, kColouredStatusPage);
}

TEST_F(ColourEndToEnd, OnATerminalDecidedByTheVariables) {
  struct Case {
    std::vector<std::string> variables;
    bool coloured;
  };
  // Without TERM, or with TERM=dumb, the text is plain. CI, or CLICOLOR even when empty, brings
  // colour back on a dumb terminal, while CLICOLOR=0 and NO_COLOR=1 take it away from a capable
  // one.
  const Case cases[] = {
      {{}, false},
      {{"TERM=dumb"}, false},
      {{"TERM=dumb", "CI=true"}, true},
      {{"TERM=dumb", "CLICOLOR="}, true},
      {{"TERM=xterm", "CLICOLOR=0"}, false},
      {{"TERM=xterm", "NO_COLOR=1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.variables));
    const Captured run =
        run_on_terminal({"zelvan-proc", "exce"}, environment_with(c.variables, kColourVariables));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.bytes, c.coloured ? kColouredError : kPlainError);
  }
}

TEST_F(ColourEndToEnd, OnAPipeOnlyWhenForced) {
  struct Case {
    std::vector<std::string> variables;
    bool coloured;
  };
  // CLICOLOR and CI, which are enough on a terminal, do nothing here, and NO_COLOR wins over
  // CLICOLOR_FORCE.
  const Case cases[] = {
      {{"CLICOLOR_FORCE=1"}, true},
      {{"CLICOLOR_FORCE=1", "NO_COLOR=1"}, false},
      {{"TERM=xterm", "CLICOLOR=1", "CI=true"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.variables));
    ToolInvocation invocation;
    invocation.argv = {"zelvan-proc", "exce"};
    invocation.env = environment_with(c.variables, kColourVariables);
    const ToolRun run = run_tool(invocation);
    EXPECT_EQ(run.exit_status, 2);
    // On the terminal and in the file the streams are mixed; here the empty output shows that the
    // error goes to standard error alone.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.coloured ? kColouredError : kPlainError);
  }
}

TEST_F(ColourEndToEnd, IntoAFile) {
  const Captured plain =
      run_into_file({"zelvan-proc", "exce"}, environment_with({}, kColourVariables));
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.bytes, kPlainError);
  const Captured forced = run_into_file({"zelvan-proc", "exce"},
                                        environment_with({"CLICOLOR_FORCE=1"}, kColourVariables));
  EXPECT_EQ(forced.status, 2);
  EXPECT_EQ(forced.bytes, kColouredError);
}

}  // namespace
}  // namespace zelvan::testing
