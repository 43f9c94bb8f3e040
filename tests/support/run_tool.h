#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/child_run.h"

namespace zelvan::testing {

// How a standard stream of the tool under test is set up.
enum class StreamSetup {
  Captured,    // a pipe read by the runner (stdin: a pipe fed with `stdin_data`)
  Closed,      // the descriptor is closed when the tool starts
  DeadReader,  // stdout/stderr only: a pipe whose read end is already closed
  Inherit,     // the test's own descriptor
  Discarded,   // the null device, for output too large to keep
};

struct ToolInvocation {
  // The whole argument vector, argument 0 included, as raw bytes.
  std::vector<std::string> argv;
  // The environment; the test's own when absent.
  std::optional<std::vector<std::string>> env;
  std::string stdin_data;
  StreamSetup stdin_setup = StreamSetup::Captured;
  StreamSetup stdout_setup = StreamSetup::Captured;
  StreamSetup stderr_setup = StreamSetup::Captured;
  // A hang guard, not a speed check: the tool is killed when it runs longer.
  int hang_guard_seconds = 120;
  // Program to run instead of the tool (for helper programs).
  std::string program;
  // When set, the tool's limit on open descriptors (RLIMIT_NOFILE).
  int max_descriptors = 0;
  // When set, the tool's limit on its address space in bytes (RLIMIT_AS), as `ulimit -v` sets it;
  // the tool's children inherit it.
  size_t max_address_space = 0;
  // When set, the tool's working directory; removed after the tool has entered it when
  // `remove_working_directory` is set.
  std::string working_directory;
  bool remove_working_directory = false;
  // Signals whose disposition the tool inherits as ignored.
  std::vector<int> ignored_signals;
};

struct ToolRun {
  int exit_status = -1;  // the exit status, or -1 when a signal ended the tool
  int signal = 0;        // the signal that ended the tool, if any
  int pid = 0;           // the process id the tool ran as
  std::string out;
  std::string err;
  bool hung = false;
};

// Runs the built tool (or `program`) as described and collects what it did.
ToolRun run_tool(const ToolInvocation& invocation);

// The run of a tool that was started some other way.
ToolRun tool_run_of(const ChildRun& child);

// Convenience: `zelvan-proc` followed by `args`, the test's environment, empty input.
ToolRun run_tool(std::vector<std::string> args);

// Path of the built tool and of a helper program built with the tests.
std::string tool_path();
std::string helper_path(const std::string& name);

// The test's environment with `overrides` (KEY=VALUE) replacing or adding entries.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed = {});

// The whole content of a file (empty when it cannot be read), as raw bytes.
std::string file_text(const std::string& path);

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// The path of a program found through PATH, or "" when it is not installed.
std::string find_program(const std::string& name);

// Descriptors open in this process in ascending order, for leak checks. When /proc/self/fd
// cannot be read the running test fails, rather than every leak check passing on an empty list.
std::vector<int> open_descriptors();

// The same for the listing in `folder`.
std::vector<int> descriptors_listed_in(const std::string& folder);

}  // namespace zelvan::testing
