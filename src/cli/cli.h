/*
 * Carries a parsed command line to the code that acts on it, as a variant with one plain record
 * for each subcommand that does work.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelvan {

// The parsed command line: one record per subcommand, fields in option-table order.

struct Exec {
  std::string cmd;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::string> stdin;
  bool stdin_pipe = false;
  std::vector<std::string> envs;
  double timeout = 300.0;
};

struct Spawn {
  std::string cmd;
  std::vector<std::string> args;
  std::optional<std::string> log;
  std::vector<std::string> envs;
  std::optional<std::string> stdin;
  bool stdin_pipe = false;
};

struct Kill {
  uint32_t pid = 0;
  double grace = 3.0;
};

struct Status {
  uint32_t pid = 0;
};

using Commands = std::variant<Exec, Spawn, Kill, Status>;

struct Cli {
  // Exec is the first alternative, so a default-constructed Cli holds an Exec with an empty cmd.
  Commands command;
};

}  // namespace zelvan
