#include "cli/definition.h"

#include <array>

namespace zelvan {
namespace {

constexpr OptionSpec help_option() {
  return {"help", "", ValueKind::HelpRequest, false, "", "Print help", false};
}

constexpr OptionSpec kCmd{"cmd", "CMD", ValueKind::Text, true, "", "Command to execute", false};
constexpr OptionSpec kArg{"arg",  "ARGS", ValueKind::TextList, false, "",
                          "Arguments (repeatable, may start with -)", true};
constexpr OptionSpec kEnv{"env",  "ENVS", ValueKind::TextList, false, "",
                          "Environment variable to set (KEY=VALUE, repeatable)", false};
constexpr OptionSpec kStdinPipe{"stdin-pipe", "", ValueKind::Flag, false, "",
                                "Read stdin data from own stdin pipe (for large payloads)", false};

constexpr std::array kTopOptions{help_option()};

constexpr std::array kExecOptions{
    kCmd,
    kArg,
    OptionSpec{"cwd", "CWD", ValueKind::Text, false, "", "Working directory (optional)", false},
    OptionSpec{"stdin", "STDIN", ValueKind::Text, false, "",
               "Data to pipe to stdin (optional, for small payloads)", false},
    kStdinPipe,
    kEnv,
    OptionSpec{"timeout", "TIMEOUT", ValueKind::Seconds, false, "300",
               "Timeout in seconds (default: 300)", false},
    help_option(),
};

constexpr std::array kSpawnOptions{
    kCmd,
    kArg,
    OptionSpec{"log", "LOG", ValueKind::Text, false, "",
               "File to redirect stdout/stderr to (optional)", false},
    kEnv,
    OptionSpec{"stdin", "STDIN", ValueKind::Text, false, "", "Data to pipe to stdin (optional)",
               false},
    kStdinPipe,
    help_option(),
};

constexpr std::array kKillOptions{
    OptionSpec{"pid", "PID", ValueKind::ProcessId, true, "", "Process ID to kill", false},
    OptionSpec{"grace", "GRACE", ValueKind::Seconds, false, "3",
               "Seconds to wait for graceful shutdown before force kill", false},
    help_option(),
};

constexpr std::array kStatusOptions{
    OptionSpec{"pid", "PID", ValueKind::ProcessId, true, "", "Process ID to check", false},
    help_option(),
};

const CommandSpec kTop{CommandId::Top, "", "Cross-platform process lifecycle manager",
                       kTopOptions, "", ""};

const std::array kSubcommands{
    CommandSpec{CommandId::Exec, "exec", "Run a command, wait for completion, capture output",
                kExecOptions, "", ""},
    CommandSpec{CommandId::Spawn, "spawn", "Spawn a detached/daemonized child process",
                kSpawnOptions, "", ""},
    CommandSpec{CommandId::Kill, "kill", "Kill a process by PID (graceful then force)",
                kKillOptions, "", ""},
    CommandSpec{CommandId::Status, "status", "Check if a process is alive", kStatusOptions, "",
                ""},
    // The automatic `help` subcommand has no options, not even a help option of its own.
    CommandSpec{CommandId::Help, "help",
                "Print this message or the help of the given subcommand(s)",
                std::span<const OptionSpec>{}, "COMMAND", "Print help for the subcommand(s)"},
};

}  // namespace

std::span<const CommandSpec> subcommands() { return kSubcommands; }

const CommandSpec& top_level_command() { return kTop; }

const CommandSpec& command(CommandId id) {
  if (id == CommandId::Top) return kTop;
  for (const CommandSpec& sub : kSubcommands)
    if (sub.id == id) return sub;
  return kTop;
}

const CommandSpec* find_subcommand(std::string_view word) {
  for (const CommandSpec& sub : kSubcommands)
    if (sub.name == word) return &sub;
  return nullptr;
}

int find_option(const CommandSpec& level, std::string_view name) {
  for (size_t i = 0; i < level.options.size(); ++i)
    if (level.options[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace zelvan
