#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvan {

// The defaults of the options that have one, as a command line would write them. The help pages
// show these texts, the parser converts them when the option is absent, and the records start
// from their values.
inline constexpr std::string_view kDefaultTimeout = "300";
inline constexpr std::string_view kDefaultGrace = "3";

// The value of a default written as decimal digits, at compile time.
consteval double whole_seconds(std::string_view digits) {
  double seconds = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') throw "a default must be written as decimal digits";
    seconds = seconds * 10 + (digit - '0');
  }
  return seconds;
}

// The parsed command line: one record per subcommand, fields in option-table order. Every field
// has a default, so that records can be written with designated initialisers naming only the
// fields that matter.
//
// Repeated values (arguments, environment entries), of which a command line may hold tens of
// thousands, are views of the words they were read from, never copies: each ends where its word
// ends, so a NUL follows it, and it is valid while the words are.

struct Exec {
  std::string cmd{};
  std::vector<std::string_view> args{};
  std::optional<std::string> cwd{};
  std::optional<std::string> stdin{};
  bool stdin_pipe = false;
  std::vector<std::string_view> envs{};
  double timeout = whole_seconds(kDefaultTimeout);

  bool operator==(const Exec&) const = default;
};

struct Spawn {
  std::string cmd{};
  std::vector<std::string_view> args{};
  std::optional<std::string> log{};
  std::vector<std::string_view> envs{};
  std::optional<std::string> stdin{};
  bool stdin_pipe = false;

  bool operator==(const Spawn&) const = default;
};

struct Kill {
  uint32_t pid = 0;
  double grace = whole_seconds(kDefaultGrace);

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
