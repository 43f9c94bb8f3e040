#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/definition.h"
#include "cli/usage_error_kind.h"

namespace zelvan {

// What the parser decided when it does not return a Cli: which outcome, for which level,
// word, option and suggestion, with which usage line. Composing the text is a function of this.

struct SimilarSubcommands {
  std::vector<std::string_view> names;  // ascending similarity
};
struct SimilarOption {
  std::string_view name;  // without "--"
};
struct OptionOfSubcommand {
  std::string_view subcommand;
  std::string_view option;
};
struct DoubleDashBeforeSubcommand {
  std::string_view subcommand;
};
using Suggestion = std::variant<std::monostate, SimilarSubcommands, SimilarOption,
                                OptionOfSubcommand, DoubleDashBeforeSubcommand>;

enum class UsageForm {
  None,
  Full,     // "[OPTIONS]" and the required options
  Focused,  // the required options, then the counted ones; the full form when none is counted
};

struct Diagnosis {
  UsageErrorKind kind = UsageErrorKind::HelpRequested;
  CommandId level = CommandId::Top;    // whose page is shown, or whose usage line is written
  std::string subject{};               // the offending word or value, valid UTF-8
  const OptionSpec* option = nullptr;  // the option the message names
  std::string reason{};                // why a value does not convert
  std::vector<const OptionSpec*> missing{};
  Suggestion suggestion{};
  UsageForm usage = UsageForm::None;
  // The options given before the error in the order first given, plus what the error adds.
  std::vector<const OptionSpec*> counted{};
};

}  // namespace zelvan
