/*
 * Composes the text shown for a help request or a usage error, as styled spans that the caller
 * renders. The entry point looks at the kind of diagnosis and builds either a help page or an
 * error message with an optional tip and usage line. Both draw on the same command tables and
 * share the helpers that spell an option and a usage line, so names read alike in both. Nothing is
 * printed here and no state is kept between calls.
 */
#include "cli/texts.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "text/utf8.h"

namespace zelvan {
namespace {

// The two-space indent of item lines and the gap between an item's name and its text.
constexpr std::string_view kIndent = "  ";
constexpr std::string_view kGap = "  ";

// The top level is the bare program name; for a subcommand named "exec" of a program "tool" this
// gives "tool exec".
std::string usage_name(const CommandSpec& level, std::string_view program) {
  std::string name(program);
  if (level.id != CommandId::Top) name.append(" ").append(level.name);
  return name;
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

std::string long_name(const OptionSpec& option) { return joined({"--", option.name}); }

// " <VALUE NAME>" for an option with a value, nothing for a flag.
std::string value_suffix(const OptionSpec& option) {
  return option.takes_value() ? joined({" <", option.value_name, ">"}) : std::string();
}

// "--name <VALUE NAME>" for an option with a value, "--name" for a flag.
std::string option_text(const OptionSpec& option) {
  return long_name(option) + value_suffix(option);
}

// Callers check that the level has a positional value name first; without one this would give
// "[]...".
std::string positional_text(const CommandSpec& level) {
  return joined({"[", level.positional_value_name, "]..."});
}

// The suffix brings its own leading blank, and for a flag it is empty and adds no span, so no
// stray blank follows the name.
void append_usage_option(StyledText& text, const OptionSpec& option) {
  text.plain(" ").add(Role::Literal, long_name(option));
  text.add(Role::Placeholder, value_suffix(option));
}

void append_usage_tail(StyledText& text, const CommandSpec& level) {
  if (level.id == CommandId::Top) text.add(Role::Placeholder, " <COMMAND>");
  if (!level.positional_value_name.empty())
    text.plain(" ").add(Role::Placeholder, positional_text(level));
}

// Required options are spelled out, while "[OPTIONS]" stands for the optional ones. The help
// option does not count as one of these, so a level with nothing else optional shows no
// "[OPTIONS]".
StyledText full_usage(const CommandSpec& level, std::string_view program) {
  StyledText text;
  text.add(Role::Literal, usage_name(level, program));
  const bool has_optional = std::any_of(level.options.begin(), level.options.end(),
                                        [](const auto& o) { return !o.required && !o.is_help(); });
  if (has_optional) text.plain(" ").add(Role::Placeholder, "[OPTIONS]");
  for (const OptionSpec& option : level.options)
    if (option.required) append_usage_option(text, option);
  append_usage_tail(text, level);
  return text;
}

// The required options, then the counted ones not listed yet, in the order first given.
StyledText focused_usage(const CommandSpec& level, std::string_view program,
                         const std::vector<const OptionSpec*>& counted) {
  // With nothing to focus on, the full form is used, which can also show "[OPTIONS]"; the focused
  // form leaves that out.
  if (counted.empty()) return full_usage(level, program);
  StyledText text;
  text.add(Role::Literal, usage_name(level, program));
  // Options are compared by address, not by name, so `counted` must point into the table of this
  // same level. A pointer to a copy of a required option would list that option twice.
  std::vector<const OptionSpec*> listed;
  for (const OptionSpec& option : level.options)
    if (option.required) listed.push_back(&option);
  for (const OptionSpec* option : counted)
    if (std::find(listed.begin(), listed.end(), option) == listed.end()) listed.push_back(option);
  for (const OptionSpec* option : listed) append_usage_option(text, *option);
  append_usage_tail(text, level);
  return text;
}

// Fills up to `width` columns. Text that already reaches the width gets nothing, which also keeps
// the unsigned subtraction from wrapping.
void pad(StyledText& text, size_t used, size_t width) {
  if (used < width) text.plain(std::string(width - used, ' '));
}

StyledText commands_section() {
  size_t width = 0;
  for (const CommandSpec& sub : subcommands()) width = std::max(width, sub.name.size());
  // The two extra columns are the gap after the longest name: with names of 4 and 6 letters the
  // width is 8, so they are followed by 4 and 2 blanks. Widths are counted in bytes, which equals
  // columns for ASCII names.
  width = std::max<size_t>(width + 2, 4);
  StyledText text;
  text.add(Role::Header, "Commands:").plain("\n");
  for (const CommandSpec& sub : subcommands()) {
    text.plain(kIndent).add(Role::Literal, sub.name);
    pad(text, sub.name.size(), width);
    text.plain(sub.about).plain("\n");
  }
  return text;
}

// Meant for a level that takes positional values; the help page leaves the section out for the
// others.
StyledText arguments_section(const CommandSpec& level) {
  StyledText text;
  text.add(Role::Header, "Arguments:").plain("\n");
  text.plain(kIndent).add(Role::Placeholder, positional_text(level)).plain(kGap);
  text.plain(level.positional_help).plain("\n");
  return text;
}

// The name column holds "    --name <VALUE>" or "-h, --help"; the help texts start after the
// widest name plus the indent and the gap. Help texts are never wrapped: the texts here all
// fit beside their names on the fixed 100-column page.
StyledText options_section(const CommandSpec& level) {
  // The 4 added to each option's text is the room before "--name". It fits the help row too, since
  // "-h, " is as wide as the four blanks. With "--log <FILE>" as the widest, the width is 12 + 4 =
  // 16, and "--help" takes 10 and is padded by 6. This sum must stay the same here and in the
  // padding below, or the help texts no longer line up.
  size_t width = 2;
  for (const OptionSpec& option : level.options)
    width = std::max(width, option_text(option).size() + 4);
  StyledText text;
  text.add(Role::Header, "Options:").plain("\n");
  for (const OptionSpec& option : level.options) {
    text.plain(kIndent);
    if (option.is_help()) {
      text.add(Role::Literal, "-h").plain(", ").add(Role::Literal, "--help");
    } else {
      text.plain("    ").add(Role::Literal, long_name(option));
      text.add(Role::Placeholder, value_suffix(option));
    }
    pad(text, option_text(option).size() + 4, width);
    text.plain(kGap).plain(option.help);
    if (!option.default_text.empty())
      text.plain(" ").add(Role::Context, joined({"[default: ", option.default_text, "]"}));
    text.plain("\n");
  }
  return text;
}

// Puts the whole option, value name included, in one role; usage lines and option lists style the
// two parts separately.
StyledText option_span(Role role, const OptionSpec& option) {
  StyledText text;
  text.add(role, option_text(option));
  return text;
}

// The sentence after "error:", without a line feed at its end. The kind decides which members of
// the diagnosis are read: where an option is quoted, `d.option` is dereferenced unchecked and must
// be set for that kind.
StyledText message(const Diagnosis& d) {
  StyledText text;
  switch (d.kind) {
    case UsageErrorKind::UnknownSubcommand:
      text.plain("unrecognized subcommand '").add(Role::Invalid, d.subject).plain("'");
      break;
    case UsageErrorKind::UnexpectedArgument:
      text.plain("unexpected argument '").add(Role::Invalid, d.subject).plain("' found");
      break;
    case UsageErrorKind::MissingRequired:
      text.plain("the following required arguments were not provided:");
      // Each missing option goes on an indented line of its own, in the order of `d.missing`.
      for (const OptionSpec* option : d.missing)
        text.plain("\n  ").append(option_span(Role::Valid, *option));
      break;
    case UsageErrorKind::MissingValue:
      text.plain("a value is required for '").append(option_span(Role::Literal, *d.option));
      text.plain("' but none was supplied");
      break;
    case UsageErrorKind::InvalidValue:
      text.plain("invalid value '").add(Role::Invalid, d.subject).plain("' for '");
      text.append(option_span(Role::Literal, *d.option)).plain("': ").plain(d.reason);
      break;
    case UsageErrorKind::UnexpectedValue:
      text.plain("unexpected value '").add(Role::Invalid, d.subject).plain("' for '");
      text.append(option_span(Role::Literal, *d.option));
      text.plain("' found; no more were expected");
      break;
    case UsageErrorKind::RepeatedArgument:
      text.plain("the argument '").append(option_span(Role::Invalid, *d.option));
      text.plain("' cannot be used multiple times");
      break;
    case UsageErrorKind::InvalidUtf8:
      text.plain("invalid UTF-8 was detected in one or more arguments");
      break;
    // Help requests are turned into a help page before this point, so they have no sentence and
    // give empty text.
    case UsageErrorKind::HelpRequested:
    case UsageErrorKind::HelpForEmptyCommandLine:
      break;
  }
  return text;
}

void quoted(StyledText& text, Role role, std::string_view inner) {
  text.plain("'").add(role, inner).plain("'");
}

// Writes the tip for whichever suggestion the diagnosis holds, with one overload per alternative
// for `std::visit`. It appends to the caller's text through the reference, so that text must
// outlive it.
struct TipComposer {
  StyledText& text;
  // Needed for the visit to compile; the caller skips the tip altogether when there is no
  // suggestion.
  void operator()(std::monostate) const {}
  void operator()(const SimilarSubcommands& s) const {
    text.plain(s.names.size() == 1 ? "a similar subcommand exists: "
                                   : "some similar subcommands exist: ");
    for (size_t i = 0; i < s.names.size(); ++i) {
      if (i > 0) text.plain(", ");
      quoted(text, Role::Valid, s.names[i]);
    }
  }
  void operator()(const SimilarOption& s) const {
    text.plain("a similar argument exists: ");
    quoted(text, Role::Valid, joined({"--", s.name}));
  }
  void operator()(const OptionOfSubcommand& s) const {
    // Subcommand and option share one pair of quotes, as in 'exec --cwd', so the tip reads as
    // words to type.
    quoted(text, Role::Valid, joined({s.subcommand, " --", s.option}));
    text.plain(" exists");
  }
  void operator()(const DoubleDashBeforeSubcommand& s) const {
    text.plain("subcommand ");
    quoted(text, Role::Valid, s.subcommand);
    text.plain(" exists; to use it, remove the ");
    quoted(text, Role::Invalid, "--");
    text.plain(" before it");
  }
};

// Final component of a path as a file name: empty and "." components do not count, and a
// path that ends in ".." or has no component at all has no file name.
std::string_view file_name_of(std::string_view path) {
  std::string_view last;
  size_t at = 0;
  // "/usr/./bin/tool/" yields "tool": the empty parts and "." leave `last` alone. The bound
  // includes the end of the path, where one last empty part may be read; stepping past it ends the
  // loop.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(at, end - at);
    if (!component.empty() && component != ".") last = component;
    at = end + 1;
  }
  // Tested at the end because ".." matters in last place alone: "../tool" gives "tool", "tool/.."
  // gives nothing.
  return last == ".." ? std::string_view{} : last;
}

}  // namespace

// The name the program was started by, without its directories, so "/opt/bin/tool" shows as
// "tool". The built-in name stands in when there are no words, when the path has no file name, or
// when the name is not valid UTF-8.
std::string program_name(ArgumentWords argv) {
  const std::string_view name = argv.empty() ? std::string_view{} : file_name_of(argv.front());
  if (name.empty() || !is_valid_utf8(name)) return std::string(kCommandName);
  return std::string(name);
}

// Sections that would be empty for this level are left out.
StyledText help_page(const CommandSpec& level, std::string_view program) {
  StyledText page;
  page.plain(level.about).plain("\n\n");
  page.add(Role::Usage, "Usage:").plain(" ").append(full_usage(level, program)).plain("\n\n");
  if (level.id == CommandId::Top) page.append(commands_section()).plain("\n");
  if (!level.positional_value_name.empty()) page.append(arguments_section(level)).plain("\n");
  if (!level.options.empty()) page.append(options_section(level)).plain("\n");
  // Each part above ends with an empty line, and which part comes last depends on the level.
  // Trimming and then adding one line feed gives the same ending in each case.
  page.trim_end();
  page.plain("\n");
  return page;
}

// The order is fixed: message, tip, usage, pointer to the help. Each later part starts with its
// own empty line, so leaving out the tip or the usage leaves no gap.
StyledText error_text(const Diagnosis& diagnosis, std::string_view program) {
  // The usage line describes the level named in the diagnosis, which may be a subcommand.
  const CommandSpec& level = command(diagnosis.level);
  StyledText text;
  text.add(Role::Error, "error:").plain(" ").append(message(diagnosis));
  if (!std::holds_alternative<std::monostate>(diagnosis.suggestion)) {
    text.plain("\n\n").plain(kIndent).add(Role::Valid, "tip:").plain(" ");
    std::visit(TipComposer{text}, diagnosis.suggestion);
  }
  if (diagnosis.usage != UsageForm::None) {
    text.plain("\n\n").add(Role::Usage, "Usage:").plain(" ");
    text.append(diagnosis.usage == UsageForm::Full
                    ? full_usage(level, program)
                    : focused_usage(level, program, diagnosis.counted));
  }
  text.plain("\n\nFor more information, try '").add(Role::Literal, "--help").plain("'.\n");
  return text;
}

// The two help kinds get the page of their level, and the rest of the diagnosis is not read for
// them; other kinds become an error text.
StyledText outcome_text(const Diagnosis& diagnosis, std::string_view program) {
  if (diagnosis.kind == UsageErrorKind::HelpRequested ||
      diagnosis.kind == UsageErrorKind::HelpForEmptyCommandLine)
    return help_page(command(diagnosis.level), program);
  return error_text(diagnosis, program);
}

}  // namespace zelvan
