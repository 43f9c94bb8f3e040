#pragma once

#include <optional>
#include <string>

namespace zelvan {

// The bytes a child reads on its standard input: `stdin` when given (even empty); otherwise,
// with `stdin_pipe`, the tool's own standard input read to its end, byte for byte, kept when
// it is not empty (a read error keeps what came before it); otherwise nothing.
std::optional<std::string> select_stdin_data(const std::optional<std::string>& stdin,
                                             bool stdin_pipe);

}  // namespace zelvan
