#include "ops/stdin_payload.h"

#include <unistd.h>

#include <new>
#include <stdexcept>

#include "sys/internal_failure.h"
#include "sys/io.h"

namespace zelvan {

namespace {

// The tool's own standard input, whole. Running out of memory for it ends the run: a payload
// cut short would reach the child as if it were all. So does an input longer than a string can
// grow to (half the address space on a 32-bit system), which is the same shortage.
Partial<std::string> read_own_input() {
  try {
    return read_to_end(STDIN_FILENO);
  } catch (const std::bad_alloc&) {
    raise_out_of_memory("holding the tool's standard input");
  } catch (const std::length_error&) {
    raise_out_of_memory("holding the tool's standard input");
  }
}

}  // namespace

std::optional<std::string> select_stdin_data(const std::optional<std::string>& stdin,
                                             bool stdin_pipe) {
  if (stdin) return *stdin;
  if (!stdin_pipe) return std::nullopt;
  // A read error is not reported: what was read before it still counts. The bytes go to the
  // child as they are, text or not: the caller's data is the child's business.
  std::string own_input = read_own_input().value();
  if (own_input.empty()) return std::nullopt;
  return own_input;
}

}  // namespace zelvan
