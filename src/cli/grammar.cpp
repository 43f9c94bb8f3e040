#include "cli/grammar.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "cli/convert.h"
#include "cli/similarity.h"
#include "sys/expected.h"
#include "sys/internal_failure.h"
#include "text/utf8.h"

namespace zelvan {
namespace {

// How parsing ended (a record from a subcommand, or help or an error); nothing while it goes on.
using Stop = std::optional<GrammarResult>;

enum class WordShape { DoubleDash, LongOption, LetterCluster, Plain };

WordShape shape_of(std::string_view word) {
  if (word == "--") return WordShape::DoubleDash;
  if (word.starts_with("--")) return WordShape::LongOption;
  if (word.size() > 1 && word.front() == '-') return WordShape::LetterCluster;
  return WordShape::Plain;  // a lone "-" included
}

std::string shown(std::string_view word) { return to_valid_utf8(std::string(word)); }

// The first letter of a cluster ("-12" gives "1"); undecodable bytes become U+FFFD.
std::string first_letter(std::string_view letters) {
  const std::string text = shown(letters);
  const auto lead = static_cast<unsigned char>(text.front());
  return text.substr(0, static_cast<size_t>(utf8_sequence_length(lead)));
}

Diagnosis help_for(CommandId level) {
  return Diagnosis{.kind = UsageErrorKind::HelpRequested, .level = level};
}

// The long names of a level in definition order, the help option included.
std::vector<std::string_view> option_names(const CommandSpec& level) {
  std::vector<std::string_view> names;
  for (const OptionSpec& option : level.options) names.push_back(option.name);
  return names;
}

// When no option of the level comes close, an option of one of its subcommands may: the
// subcommand named first among the words after the unknown one wins.
Suggestion option_of_a_later_subcommand(std::string_view typed, ArgumentWords later_words) {
  Suggestion best;
  size_t best_position = later_words.size();
  for (const CommandSpec& sub : subcommands()) {
    const auto names = option_names(sub);
    const auto similar = similar_names(typed, names);
    if (similar.empty()) continue;
    const auto named_at = std::find(later_words.begin(), later_words.end(), sub.name);
    const auto position = static_cast<size_t>(named_at - later_words.begin());
    if (position < best_position) {
      best_position = position;
      best = OptionOfSubcommand{sub.name, similar.back()};
    }
  }
  return best;
}

Expected<void, ConversionFailure> store_value(const OptionSpec& option, std::string_view text,
                                              Received& received);
void store_default(const OptionSpec& option, Received& received);

class LevelParser {
 public:
  LevelParser(const CommandSpec& level, ArgumentWords words)
      : level_(level), words_(words), received_(level.options.size()) {}

  GrammarResult run();

 private:
  Stop read_word(size_t at);
  Stop read_long_option(size_t at);
  Stop read_letter_cluster(std::string_view word);
  Stop read_plain_word(size_t at);
  Stop read_word_after_double_dash(std::string_view word);
  Diagnosis unknown_subcommand(std::string_view word) const;
  Stop read_known_option(size_t index, std::optional<std::string_view> attached);
  Stop unknown_long_option(size_t at, std::string_view name);
  Stop take_pending_value(std::string_view word);
  Stop complete_pending();
  Stop accept_occurrence(size_t index, std::optional<std::string_view> text);
  Stop words_exhausted();
  GrammarResult build_record();

  Diagnosis full_usage_error(UsageErrorKind kind, std::string subject) const;
  void count(size_t index);
  std::vector<const OptionSpec*> counted_options() const;

  const CommandSpec& level_;
  ArgumentWords words_;
  std::vector<Received> received_;  // one entry per option of the level
  std::vector<size_t> counted_;
  // A value-taking option read without an attached value, waiting for its word.
  std::optional<size_t> pending_;
  bool after_double_dash_ = false;
};

GrammarResult parse_help_path(ArgumentWords path);

GrammarResult LevelParser::run() {
  for (size_t at = 0; at < words_.size(); ++at)
    if (Stop stop = read_word(at)) return std::move(*stop);
  // Only "--" or nothing at all was given at the top level.
  if (level_.id == CommandId::Top)
    return Diagnosis{.kind = UsageErrorKind::HelpForEmptyCommandLine, .level = CommandId::Top};
  if (Stop stop = words_exhausted()) return std::move(*stop);
  return build_record();
}

Stop LevelParser::read_word(size_t at) {
  const std::string_view word = words_[at];
  if (pending_ && level_.options[*pending_].takes_any_next_word) return take_pending_value(word);
  if (after_double_dash_) return read_word_after_double_dash(word);
  switch (shape_of(word)) {
    case WordShape::DoubleDash:
      // A "--" with nothing after it changes nothing.
      after_double_dash_ = true;
      return std::nullopt;
    case WordShape::LongOption:
      return read_long_option(at);
    case WordShape::LetterCluster:
      return read_letter_cluster(word);
    case WordShape::Plain:
      return read_plain_word(at);
  }
  return std::nullopt;
}

Stop LevelParser::read_long_option(size_t at) {
  const std::string_view word = std::string_view(words_[at]).substr(2);
  const size_t equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  const int index = find_option(level_, name);
  if (index < 0) return unknown_long_option(at, name);
  std::optional<std::string_view> attached;
  if (equals != std::string_view::npos) attached = word.substr(equals + 1);
  return read_known_option(static_cast<size_t>(index), attached);
}

// Reading a known option completes the one still waiting, whose errors come first.
Stop LevelParser::read_known_option(size_t index, std::optional<std::string_view> attached) {
  if (Stop stop = complete_pending()) return stop;
  const OptionSpec& option = level_.options[index];
  if (!option.takes_value() && attached) {
    count(index);
    Diagnosis error{.kind = UsageErrorKind::UnexpectedValue,
                    .level = level_.id,
                    .subject = shown(*attached),
                    .option = &option,
                    .usage = UsageForm::Focused,
                    .counted = counted_options()};
    return error;
  }
  if (option.is_help()) return help_for(level_.id);
  if (!option.takes_value()) return accept_occurrence(index, std::nullopt);
  if (attached) return accept_occurrence(index, attached);
  pending_ = index;
  return std::nullopt;
}

Stop LevelParser::unknown_long_option(size_t at, std::string_view name) {
  // An option still waiting for its value does not take the unknown word, which is what gets
  // reported; without a value it does not count for the usage line.
  pending_.reset();
  Diagnosis error{.kind = UsageErrorKind::UnexpectedArgument,
                  .level = level_.id,
                  .subject = shown(words_[at]),
                  .usage = UsageForm::Focused};
  const std::string typed = shown(name);
  const auto similar = similar_names(typed, option_names(level_));
  if (!similar.empty()) {
    error.suggestion = SimilarOption{similar.back()};
    count(static_cast<size_t>(find_option(level_, similar.back())));
  } else if (level_.id == CommandId::Top) {
    error.suggestion = option_of_a_later_subcommand(typed, words_.subspan(at + 1));
  }
  error.counted = counted_options();
  return error;
}

// "-h" asks for help; any other first letter is unknown, since no other option has a
// one-letter form.
Stop LevelParser::read_letter_cluster(std::string_view word) {
  const int help = find_help_option(level_);
  if (word[1] == 'h' && help >= 0) return read_known_option(static_cast<size_t>(help), {});
  std::string shown_word = "-";
  shown_word.append(first_letter(word.substr(1)));
  return full_usage_error(UsageErrorKind::UnexpectedArgument, std::move(shown_word));
}

Stop LevelParser::read_plain_word(size_t at) {
  const std::string_view word = words_[at];
  if (pending_) return take_pending_value(word);
  if (level_.id != CommandId::Top)
    return full_usage_error(UsageErrorKind::UnexpectedArgument, shown(word));
  // At the top level the first plain word names the subcommand, which takes all the rest.
  if (const CommandSpec* sub = find_subcommand(word)) {
    const auto rest = words_.subspan(at + 1);
    if (sub->id == CommandId::Help) return parse_help_path(rest);
    return LevelParser(*sub, rest).run();
  }
  return unknown_subcommand(word);
}

Diagnosis LevelParser::unknown_subcommand(std::string_view word) const {
  Diagnosis error = full_usage_error(UsageErrorKind::UnknownSubcommand, shown(word));
  std::vector<std::string_view> names;
  for (const CommandSpec& sub : subcommands()) names.push_back(sub.name);
  if (auto similar = similar_names(error.subject, names); !similar.empty())
    error.suggestion = SimilarSubcommands{std::move(similar)};
  return error;
}

// After "--" only positional words follow, and no level but `help` takes any.
Stop LevelParser::read_word_after_double_dash(std::string_view word) {
  if (level_.id != CommandId::Top)
    return full_usage_error(UsageErrorKind::UnexpectedArgument, shown(word));
  const CommandSpec* sub = find_subcommand(word);
  if (sub == nullptr) return unknown_subcommand(word);
  Diagnosis error = full_usage_error(UsageErrorKind::UnexpectedArgument, std::string(word));
  error.suggestion = DoubleDashBeforeSubcommand{sub->name};
  return error;
}

// An option given as "--name value" is complete once its value word is taken, as one given as
// "--name=value" is complete at once: either is checked (repeated? valid text? converts?) before
// any later word is read, so the first wrong word is the one reported, whichever form it took.
Stop LevelParser::take_pending_value(std::string_view word) {
  const size_t waiting = *std::exchange(pending_, std::nullopt);
  return accept_occurrence(waiting, word);
}

// An option still waiting when a known option, the help option or the end of the words comes
// has no value.
Stop LevelParser::complete_pending() {
  if (!pending_) return std::nullopt;
  const size_t waiting = *std::exchange(pending_, std::nullopt);
  return accept_occurrence(waiting, std::nullopt);
}

// Accepts one occurrence of an option: its value must be there, the option must not have
// been given before (unless it collects occurrences), and the value must convert.
Stop LevelParser::accept_occurrence(size_t index, std::optional<std::string_view> text) {
  const OptionSpec& option = level_.options[index];
  if (option.takes_value() && !text) {
    return Diagnosis{.kind = UsageErrorKind::MissingValue, .level = level_.id, .option = &option};
  }
  Received& received = received_[index];
  if (received.given && !option.repeatable()) {
    Diagnosis error = full_usage_error(UsageErrorKind::RepeatedArgument, "");
    error.option = &option;
    return error;
  }
  // Room for as many occurrences as there are words, reserved once: capacity never written is
  // only address space, and the values are never moved again while the list grows.
  if (option.repeatable() && !received.given) received.texts.reserve(words_.size());
  received.given = true;
  count(index);
  if (!option.takes_value()) return std::nullopt;
  if (!is_valid_utf8(*text)) return full_usage_error(UsageErrorKind::InvalidUtf8, "");
  // Kept for the message: a value that fails to convert is never stored.
  const bool may_fail = option.kind != ValueKind::Text && option.kind != ValueKind::TextList;
  std::string shown_value = may_fail ? std::string(*text) : std::string();
  if (const auto stored = store_value(option, *text, received); !stored.ok()) {
    return Diagnosis{.kind = UsageErrorKind::InvalidValue,
                     .level = level_.id,
                     .subject = std::move(shown_value),
                     .option = &option,
                     .reason = stored.error().reason};
  }
  return std::nullopt;
}

// The order when the words run out: the waiting option, then the defaults, then the
// required options, all missing ones in one error.
Stop LevelParser::words_exhausted() {
  if (Stop stop = complete_pending()) return stop;
  for (size_t i = 0; i < received_.size(); ++i)
    if (!received_[i].given && !level_.options[i].default_text.empty())
      store_default(level_.options[i], received_[i]);
  Diagnosis error{
      .kind = UsageErrorKind::MissingRequired, .level = level_.id, .usage = UsageForm::Focused};
  for (size_t i = 0; i < received_.size(); ++i) {
    if (!level_.options[i].required || received_[i].given) continue;
    error.missing.push_back(&level_.options[i]);
    count(i);
  }
  if (error.missing.empty()) return std::nullopt;
  error.counted = counted_options();
  return error;
}

Diagnosis LevelParser::full_usage_error(UsageErrorKind kind, std::string subject) const {
  return Diagnosis{
      .kind = kind, .level = level_.id, .subject = std::move(subject), .usage = UsageForm::Full};
}

void LevelParser::count(size_t index) {
  // A repeated option is mostly the one counted last.
  if (!counted_.empty() && counted_.back() == index) return;
  if (std::find(counted_.begin(), counted_.end(), index) == counted_.end())
    counted_.push_back(index);
}

std::vector<const OptionSpec*> LevelParser::counted_options() const {
  std::vector<const OptionSpec*> options;
  for (const size_t index : counted_) options.push_back(&level_.options[index]);
  return options;
}

// Required options, flags and defaults are all present once words_exhausted() passed; the
// level's table moves each option's values into the field it is bound to.
GrammarResult LevelParser::build_record() {
  if (level_.build_record == nullptr)
    return Diagnosis{.kind = UsageErrorKind::HelpForEmptyCommandLine, .level = CommandId::Top};
  return Cli{level_.build_record(received_)};
}

// Converts a value to the type of its option's field and stores it; the reason when it does
// not convert.
Expected<void, ConversionFailure> store_value(const OptionSpec& option, std::string_view text,
                                              Received& received) {
  auto store_number = [&received](auto converted) -> Expected<void, ConversionFailure> {
    if (!converted.ok()) return converted.error();
    received.number = converted.value();
    return {};
  };
  if (option.kind == ValueKind::Seconds) return store_number(convert_seconds(text));
  if (option.kind == ValueKind::ProcessId) return store_number(convert_process_id(text));
  received.texts.push_back(text);
  return {};
}

void store_default(const OptionSpec& option, Received& received) {
  if (const auto stored = store_value(option, option.default_text, received); !stored.ok()) {
    raise_internal_failure("Mismatch between definition and access of `" +
                           std::string(option.name) + "`. " + stored.error().reason);
  }
}

// `help` takes every remaining word, whatever it looks like, as a path of subcommand names.
GrammarResult parse_help_path(ArgumentWords path) {
  const CommandSpec* reached = &top_level_command();
  for (const std::string_view word : path) {
    const CommandSpec* next = reached->id == CommandId::Top ? find_subcommand(word) : nullptr;
    if (next == nullptr) {
      return Diagnosis{.kind = UsageErrorKind::UnknownSubcommand,
                       .level = reached->id,
                       .subject = shown(word),
                       .usage = UsageForm::Full};
    }
    reached = next;
  }
  return help_for(reached->id);
}

}  // namespace

GrammarResult parse_words(ArgumentWords argv) {
  const ArgumentWords words = argv.empty() ? argv : argv.subspan(1);
  return LevelParser(top_level_command(), words).run();
}

}  // namespace zelvan
