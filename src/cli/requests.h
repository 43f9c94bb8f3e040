#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelvan {

// The parsed command line: one record per subcommand, fields in option-table order. Every field
// has a default, so that records can be written with designated initialisers naming only the
// fields that matter.

struct Exec {
  std::string cmd{};
  std::vector<std::string> args{};
  std::optional<std::string> cwd{};
  std::optional<std::string> stdin{};
  bool stdin_pipe = false;
  std::vector<std::string> envs{};
  double timeout = 300.0;

  bool operator==(const Exec&) const = default;
};

struct Spawn {
  std::string cmd{};
  std::vector<std::string> args{};
  std::optional<std::string> log{};
  std::vector<std::string> envs{};
  std::optional<std::string> stdin{};
  bool stdin_pipe = false;

  bool operator==(const Spawn&) const = default;
};

struct Kill {
  uint32_t pid = 0;
  double grace = 3.0;

  bool operator==(const Kill&) const = default;
};

struct Status {
  uint32_t pid = 0;

  bool operator==(const Status&) const = default;
};

using Commands = std::variant<Exec, Spawn, Kill, Status>;

struct Cli {
  Commands command;
};

}  // namespace zelvan
