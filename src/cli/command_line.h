#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/requests.h"
#include "cli/usage_error_kind.h"

namespace zelvan {

// Help or a usage error, fully composed.
struct UsageOutcome {
  UsageErrorKind kind;
  int stream_fd;     // 1 or 2
  int exit_status;   // 0 or 2
  std::string text;  // the complete text, colour already applied or not
};

using ParseResult = std::variant<Cli, UsageOutcome>;

// Looks up an environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The terminal-colour rules for one stream: NO_COLOR, CLICOLOR_FORCE, CLICOLOR, whether the
// stream is a terminal, TERM, CI, first match wins.
bool colour_wanted(const EnvironmentLookup& environment, bool stream_is_terminal);

// Decides for a stream (1 or 2) whether its text is coloured.
using ColourDecision = std::function<bool(int stream_fd)>;

// The decision this process would make: its own environment and isatty() of the stream.
ColourDecision colour_from_process();

// Parses a whole argument vector (argument 0 included, raw bytes without NUL, as in any
// argument vector) into a Cli, or into the composed help or usage error. Pure: never prints,
// never exits, callable any number of times. The record's repeated values are views of `argv`'s
// strings: keep `argv` while the record is used.
ParseResult parse_command_line(const std::vector<std::string>& argv, const ColourDecision& colour);

// The same with the colour decided by colour_from_process().
ParseResult parse_command_line(const std::vector<std::string>& argv);

// The same for main's own arguments, read where they lie: a single value is copied into the
// record, repeated ones are views of the words, however many there are.
ParseResult parse_command_line(int argc, char** argv);

// Writes outcome.text to its stream in one piece (a failed write is ignored) and returns the
// exit status.
int emit_usage_outcome(const UsageOutcome& outcome);

}  // namespace zelvan
