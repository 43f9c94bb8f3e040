#pragma once
// The last line of an internal failure's report, as the tests pin it.
#include <string>

namespace zelvan::testing {

// The line that ends the first report of a failure the surroundings caused: it names the line
// above as the reason and says what to do, and suggests no debugger.
inline const std::string kEnvironmentHint =
    "note: the line above is the reason, a refusal of the tool's surroundings, not a fault of "
    "zelvan-proc (standard output closed or full, a memory, process or descriptor limit, a "
    "filtered system call, no /dev/null): remove that cause and run the command again\n";

// `text` as a regular expression (ECMAScript) that matches exactly it.
inline std::string regex_quoted(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (std::string("\\^$.|?*+()[]{}/").find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

}  // namespace zelvan::testing
