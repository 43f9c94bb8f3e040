#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/requests.h"

namespace zelvan {

// The command definition: every command level with its options and help texts, as data.
// The parser walks these tables, the help pages are laid out from them, and each option row is
// bound to the record field it fills, so that the compiler checks names, kinds and fields.

enum class CommandId { Top, Exec, Spawn, Kill, Status, Help };

// What a value becomes once taken in; it also decides how often an option may occur. It
// follows from the type of the field the option fills.
enum class ValueKind {
  Text,         // one string, required or optional
  TextList,     // any number of occurrences, kept in order
  Flag,         // no value; true when given
  Seconds,      // a 64-bit float
  ProcessId,    // an unsigned 32-bit integer
  HelpRequest,  // the automatic -h/--help
};

struct OptionSpec {
  std::string_view name;        // without the leading "--"
  std::string_view value_name;  // empty for flags
  ValueKind kind;
  bool required;
  std::string_view default_text;  // converted like a typed value when the option is absent
  std::string_view help;
  // Takes the next word whatever it looks like ("--arg --cmd" gives the argument "--cmd").
  bool takes_any_next_word;

  constexpr bool takes_value() const { return !value_name.empty(); }
  constexpr bool repeatable() const { return kind == ValueKind::TextList; }
  constexpr bool is_help() const { return kind == ValueKind::HelpRequest; }
};

// What one option of a level received while the words were read: the texts of Text and
// TextList options in command-line order (views of the words, or of the defaults), the converted
// number of Seconds and ProcessId.
struct Received {
  bool given = false;
  std::vector<std::string_view> texts;
  std::variant<std::monostate, double, uint32_t> number;
};

// Moves what a subcommand's options received (one entry per option, in definition order)
// into its record.
using RecordBuilder = Commands (*)(std::span<Received> received);

struct CommandSpec {
  CommandId id;
  std::string_view name;  // empty for the top level
  std::string_view about;
  std::span<const OptionSpec> options;  // in definition order, the help option last
  // Only the automatic `help` subcommand takes positional words.
  std::string_view positional_value_name;
  std::string_view positional_help;
  RecordBuilder build_record;  // nullptr for the top level and `help`
};

// The five levels below the top one, in listing order.
std::span<const CommandSpec> subcommands();
const CommandSpec& top_level_command();
const CommandSpec& command(CommandId id);

// The subcommand named exactly `word`, or nullptr.
const CommandSpec* find_subcommand(std::string_view word);

// Index of the option named exactly `name` (without "--") in `level`, or -1.
int find_option(const CommandSpec& level, std::string_view name);

// Index of the level's help option, or -1 (`help` has none).
int find_help_option(const CommandSpec& level);

// The words of a command line as main received them (NUL-terminated byte strings), read where
// they lie rather than copied.
using ArgumentWords = std::span<const char* const>;

// The name used when argument 0 gives none.
inline constexpr std::string_view kCommandName = "zelvan-proc";

}  // namespace zelvan
