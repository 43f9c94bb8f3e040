#include "cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "cli/grammar.h"
#include "cli/texts.h"
#include "sys/io.h"

namespace zelvan {
namespace {

bool set_non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Help that was asked for goes to standard output; everything else, including the help shown
// for an empty command line, goes to standard error so that a caller reading our one JSON
// line never mistakes it for a result.
int stream_of(UsageErrorKind kind) { return kind == UsageErrorKind::HelpRequested ? 1 : 2; }

int exit_status_of(UsageErrorKind kind) { return kind == UsageErrorKind::HelpRequested ? 0 : 2; }

}  // namespace

bool colour_wanted(const EnvironmentLookup& environment, bool stream_is_terminal) {
  if (set_non_empty(environment("NO_COLOR"))) return false;
  if (set_non_empty(environment("CLICOLOR_FORCE"))) return true;
  const std::optional<std::string> clicolor = environment("CLICOLOR");
  if (clicolor == "0") return false;
  if (!stream_is_terminal) return false;
  const std::optional<std::string> term = environment("TERM");
  if (term && *term != "dumb") return true;
  if (clicolor) return true;
  return environment("CI").has_value();
}

ColourDecision colour_from_process() {
  return [](int stream_fd) {
    const EnvironmentLookup environment = [](std::string_view name) {
      const char* value = std::getenv(std::string(name).c_str());
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
    return colour_wanted(environment, ::isatty(stream_fd) == 1);
  };
}

namespace {

ParseResult parse_words_to_outcome(ArgumentWords argv, const ColourDecision& colour) {
  GrammarResult parsed = parse_words(argv);
  if (Cli* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  const Diagnosis& diagnosis = std::get<Diagnosis>(parsed);
  UsageOutcome outcome{diagnosis.kind, stream_of(diagnosis.kind), exit_status_of(diagnosis.kind),
                       ""};
  outcome.text = outcome_text(diagnosis, program_name(argv)).render(colour(outcome.stream_fd));
  return outcome;
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& argv, const ColourDecision& colour) {
  std::vector<const char*> words;
  words.reserve(argv.size());
  for (const std::string& word : argv) words.push_back(word.c_str());
  return parse_words_to_outcome(words, colour);
}

ParseResult parse_command_line(const std::vector<std::string>& argv) {
  return parse_command_line(argv, colour_from_process());
}

ParseResult parse_command_line(int argc, char** argv) {
  size_t count = 0;
  while (count < static_cast<size_t>(std::max(argc, 0)) && argv[count] != nullptr) ++count;
  return parse_words_to_outcome(ArgumentWords(argv, count), colour_from_process());
}

int emit_usage_outcome(const UsageOutcome& outcome) {
  // A closed or broken stream changes nothing: the status is that of the outcome.
  (void)write_all(outcome.stream_fd, outcome.text);
  return outcome.exit_status;
}

}  // namespace zelvan
