#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/definition.h"
#include "cli/diagnosis.h"
#include "cli/styled_text.h"

namespace zelvan {

// The name at the start of every usage line: the final component of argument 0 when that is
// an ordinary file name in valid UTF-8, otherwise "zelvan-proc".
std::string program_name(ArgumentWords argv);

// The help page of a level: about text, usage, then the Commands, Arguments and Options
// sections that apply, ending in exactly one line feed.
StyledText help_page(const CommandSpec& level, std::string_view program);

// "error:" and the message, the tip, the usage line and the footer.
StyledText error_text(const Diagnosis& diagnosis, std::string_view program);

// The page or the error text for any outcome.
StyledText outcome_text(const Diagnosis& diagnosis, std::string_view program);

}  // namespace zelvan
