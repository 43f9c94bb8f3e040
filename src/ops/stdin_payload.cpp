#include "ops/stdin_payload.h"

#include <unistd.h>

#include "sys/io.h"

namespace zelvan {

std::optional<std::string> select_stdin_data(const std::optional<std::string>& stdin,
                                             bool stdin_pipe) {
  if (stdin) return *stdin;
  if (!stdin_pipe) return std::nullopt;
  // A read error is not reported: what was read before it still counts. The bytes go to the
  // child as they are, text or not: the caller's data is the child's business.
  ReadAllResult own_input = read_to_end(STDIN_FILENO);
  if (own_input.bytes.empty()) return std::nullopt;
  return std::move(own_input.bytes);
}

}  // namespace zelvan
