#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "cli/diagnosis.h"
#include "cli/requests.h"

namespace zelvan {

using GrammarResult = std::variant<Cli, Diagnosis>;

// Reads the words of a command line (argument 0 included, and skipped) against the command
// definition. Returns the parsed record, or the help or usage error that ends the run. A single
// value is copied once, into the record; repeated values are views of `argv`'s words, which
// must outlive the record.
GrammarResult parse_words(ArgumentWords argv);

}  // namespace zelvan
