#pragma once

namespace zelvan {

// Every way a run can end inside the command-line surface instead of reaching an operation.
enum class UsageErrorKind {
  HelpRequested,            // standard output, status 0
  HelpForEmptyCommandLine,  // the rest: standard error, status 2
  UnknownSubcommand,
  UnexpectedArgument,
  MissingRequired,
  MissingValue,
  InvalidValue,
  UnexpectedValue,
  RepeatedArgument,
  InvalidUtf8,
};

}  // namespace zelvan
