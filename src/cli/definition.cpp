/*
 * Holds the command-line grammar as constant tables and answers lookups in them. Each subcommand's
 * row array ties its options to record fields and yields two things: the option specs that the
 * parser walks, and a builder that turns what the parser received into the record. Both rely on
 * position: the index from find_option also selects the parser's Received entry, which the builder
 * then reads in the same order. Lookups return pointers, references or indexes into tables that
 * live as long as the program.
 */
#include "cli/definition.h"

#include <array>

#include "cli/option_binding.h"

namespace zelvan {
namespace {

// Texts joined into one when the program is compiled.
template <const std::string_view&... Parts>
struct Joined {
  // A static member, so that the view in text has storage to point at. With the 29-byte start and
  // the closing parenthesis, the timeout help takes 30 bytes plus the length of the default, with
  // no terminating NUL.
  static constexpr auto chars = [] {
    std::array<char, (Parts.size() + ...)> joined{};
    size_t at = 0;
    for (const std::string_view part : {Parts...})
      for (const char c : part) joined[at++] = c;
    return joined;
  }();
  static constexpr std::string_view text{chars.data(), chars.size()};
};

// Named objects because Joined takes its parts by reference, which a string literal cannot
// satisfy.
constexpr std::string_view kTimeoutHelpStart = "Timeout in seconds (default: ";
constexpr std::string_view kClosingParenthesis = ")";
// The timeout's help names its default itself; the help page then adds "[default: ...]" too.
constexpr std::string_view kTimeoutHelp =
    Joined<kTimeoutHelpStart, kDefaultTimeout, kClosingParenthesis>::text;

// Texts that more than one subcommand shows.
constexpr std::string_view kCmdHelp = "Command to execute";
constexpr std::string_view kArgHelp = "Arguments (repeatable, may start with -)";
constexpr std::string_view kEnvHelp = "Environment variable to set (KEY=VALUE, repeatable)";
constexpr std::string_view kStdinPipeHelp =
    "Read stdin data from own stdin pipe (for large payloads)";
// The parser tests this before the word's shape, so "--arg --" yields the argument "--". Without
// it, as for env, "--env --cmd" ends in a missing-value error.
constexpr RowDetails kAnyNextWord{.takes_any_next_word = true};

constexpr std::array<OptionRow<Cli>, 1> kTopRows{help_row<Cli>()};

// Missing required options are gathered in row order, so moving a row changes the error as well as
// the indexes.
constexpr std::array kExecRows{
    bind<&Exec::cmd>("cmd", "CMD", kCmdHelp),
    bind<&Exec::args>("arg", "ARGS", kArgHelp, kAnyNextWord),
    bind<&Exec::cwd>("cwd", "CWD", "Working directory (optional)"),
    bind<&Exec::stdin>("stdin", "STDIN", "Data to pipe to stdin (optional, for small payloads)"),
    bind<&Exec::stdin_pipe>("stdin-pipe", "", kStdinPipeHelp),
    bind<&Exec::envs>("env", "ENVS", kEnvHelp),
    bind<&Exec::timeout>("timeout", "TIMEOUT", kTimeoutHelp, {.default_text = kDefaultTimeout}),
    help_row<Exec>(),
};
static_assert(table_is_sound(kExecRows), "a rule of table_is_sound is broken");

constexpr std::array kSpawnRows{
    bind<&Spawn::cmd>("cmd", "CMD", kCmdHelp),
    bind<&Spawn::args>("arg", "ARGS", kArgHelp, kAnyNextWord),
    bind<&Spawn::log>("log", "LOG", "File to redirect stdout/stderr to (optional)"),
    bind<&Spawn::envs>("env", "ENVS", kEnvHelp),
    bind<&Spawn::stdin>("stdin", "STDIN", "Data to pipe to stdin (optional)"),
    bind<&Spawn::stdin_pipe>("stdin-pipe", "", kStdinPipeHelp),
    help_row<Spawn>(),
};
static_assert(table_is_sound(kSpawnRows), "a rule of table_is_sound is broken");

// A default text goes through the same conversion as a typed value; one that does not convert
// raises an internal failure when the option is absent.
constexpr std::array kKillRows{
    bind<&Kill::pid>("pid", "PID", "Process ID to kill"),
    bind<&Kill::grace>("grace", "GRACE", "Seconds to wait for graceful shutdown before force kill",
                       {.default_text = kDefaultGrace}),
    help_row<Kill>(),
};
static_assert(table_is_sound(kKillRows), "a rule of table_is_sound is broken");

constexpr std::array kStatusRows{
    bind<&Status::pid>("pid", "PID", "Process ID to check"),
    help_row<Status>(),
};
static_assert(table_is_sound(kStatusRows), "a rule of table_is_sound is broken");

// CommandSpec keeps only a span and diagnoses point at single entries, so the specs need arrays of
// their own with static storage.
constexpr auto kTopOptions = specs_of(kTopRows);
constexpr auto kExecOptions = specs_of(kExecRows);
constexpr auto kSpawnOptions = specs_of(kSpawnRows);
constexpr auto kKillOptions = specs_of(kKillRows);
constexpr auto kStatusOptions = specs_of(kStatusRows);

// No builder is needed: the parser leaves the top level with a subcommand's result, help or an
// error before it would build a record.
const CommandSpec kTop{
    CommandId::Top, "", "Cross-platform process lifecycle manager", kTopOptions, "", "", nullptr};

const std::array kSubcommands{
    CommandSpec{CommandId::Exec, "exec", "Run a command, wait for completion, capture output",
                kExecOptions, "", "", build_record_from<kExecRows>},
    CommandSpec{CommandId::Spawn, "spawn", "Spawn a detached/daemonized child process",
                kSpawnOptions, "", "", build_record_from<kSpawnRows>},
    CommandSpec{CommandId::Kill, "kill", "Kill a process by PID (graceful then force)",
                kKillOptions, "", "", build_record_from<kKillRows>},
    CommandSpec{CommandId::Status, "status", "Check if a process is alive", kStatusOptions, "", "",
                build_record_from<kStatusRows>},
    // The automatic `help` subcommand has no options, not even a help option of its own.
    CommandSpec{
        CommandId::Help, "help", "Print this message or the help of the given subcommand(s)",
        std::span<const OptionSpec>{}, "COMMAND", "Print help for the subcommand(s)", nullptr},
};

}  // namespace

std::span<const CommandSpec> subcommands() { return kSubcommands; }

const CommandSpec& top_level_command() { return kTop; }

// The top level is not in kSubcommands, hence its own test. The last return serves only an id
// outside the enumeration.
const CommandSpec& command(CommandId id) {
  if (id == CommandId::Top) return kTop;
  for (const CommandSpec& sub : kSubcommands)
    if (sub.id == id) return sub;
  return kTop;
}

// The match is exact, case included: "Exec" gives nullptr, and the parser then looks for similar
// names to suggest.
const CommandSpec* find_subcommand(std::string_view word) {
  for (const CommandSpec& sub : kSubcommands)
    if (sub.name == word) return &sub;
  return nullptr;
}

int find_option(const CommandSpec& level, std::string_view name) {
  // The first byte decides most mismatches without a call to compare the rest.
  for (size_t i = 0; i < level.options.size(); ++i) {
    const std::string_view option = level.options[i].name;
    // Sizes come first, so front() is read only when both names are non-empty; "--=x" does arrive
    // with an empty name.
    if (option.size() == name.size() && (name.empty() || option.front() == name.front()) &&
        option == name)
      return static_cast<int>(i);
  }
  return -1;
}

// Goes by kind, not name. The parser uses the index for a cluster whose first letter is h, so
// "-hx" asks for help too.
int find_help_option(const CommandSpec& level) {
  for (size_t i = 0; i < level.options.size(); ++i)
    if (level.options[i].is_help()) return static_cast<int>(i);
  return -1;
}

}  // namespace zelvan
