#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "cli/diagnosis.h"

namespace zelvan {

using GrammarResult = std::variant<Cli, Diagnosis>;

// Reads the words of a command line (argument 0 included, and skipped) against the command
// definition. Returns the parsed record, or the help or usage error that ends the run.
GrammarResult parse_words(const std::vector<std::string>& argv);

}  // namespace zelvan
