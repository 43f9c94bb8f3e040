#include "ops/stdin_payload.h"

#include <unistd.h>

#include "sys/io.h"
#include "sys/utf8.h"

namespace zelvan {

std::optional<std::string> select_stdin_data(const std::optional<std::string>& stdin,
                                             bool stdin_pipe) {
  if (stdin) return *stdin;
  if (!stdin_pipe) return std::nullopt;
  // A read error is not reported: what was read before it still counts.
  ReadAllResult own_input = read_to_end(STDIN_FILENO);
  if (own_input.bytes.empty() || !is_valid_utf8(own_input.bytes)) return std::nullopt;
  return std::move(own_input.bytes);
}

}  // namespace zelvan
