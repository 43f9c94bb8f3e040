// Feeds the command-line parser arbitrary argument vectors (the bytes split at NUL; the first
// byte picks whether colour is on) and checks that every outcome is whole: help and errors are
// valid UTF-8 text ending in one line feed, on the stream and with the status of their kind,
// without escape bytes when colour is off; a parsed command holds only valid UTF-8 text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "text/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> split_at_nul(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  return words;
}

void check_outcome(const zelvan::UsageOutcome& outcome, bool colour, bool typed_escape) {
  const bool help = outcome.kind == zelvan::UsageErrorKind::HelpRequested;
  require(outcome.stream_fd == (help ? 1 : 2));
  require(outcome.exit_status == (help ? 0 : 2));
  require(!outcome.text.empty() && outcome.text.back() == '\n');
  require(outcome.text.size() < 2 || outcome.text[outcome.text.size() - 2] != '\n');
  require(zelvan::is_valid_utf8(outcome.text));
  // Words are shown as typed, so an escape byte can only come from the input itself.
  if (!colour && !typed_escape) require(outcome.text.find('\x1b') == std::string::npos);
}

void check_texts(const std::vector<std::string_view>& texts) {
  for (const auto& text : texts) require(zelvan::is_valid_utf8(text));
}

void check_command(const zelvan::Cli& cli) {
  if (const auto* exec = std::get_if<zelvan::Exec>(&cli.command)) {
    check_texts({exec->cmd, exec->cwd.value_or(""), exec->stdin.value_or("")});
    check_texts(exec->args);
    check_texts(exec->envs);
  } else if (const auto* spawn = std::get_if<zelvan::Spawn>(&cli.command)) {
    check_texts({spawn->cmd, spawn->log.value_or(""), spawn->stdin.value_or("")});
    check_texts(spawn->args);
    check_texts(spawn->envs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool colour = size > 0 && (data[0] & 1);
  const std::vector<std::string> argv = split_at_nul(data + (size > 0), size - (size > 0));
  const zelvan::ParseResult result =
      zelvan::parse_command_line(argv, [colour](int) { return colour; });
  if (const auto* outcome = std::get_if<zelvan::UsageOutcome>(&result)) {
    const bool typed_escape = std::find(data, data + size, 0x1b) != data + size;
    check_outcome(*outcome, colour, typed_escape);
  } else {
    check_command(std::get<zelvan::Cli>(result));
  }
  return 0;
}
