#pragma once

#include <chrono>
#include <string_view>

namespace zelvan::testing {

// Writes `piece` into a pipe and returns once its reader has taken every byte of it, so that
// the next piece reaches the reader in a read of its own. `read_end` is the pipe's read end,
// kept by the test to see what is still in the pipe. A piece of at most PIPE_BUF bytes arrives
// whole. False when the write fails or the reader has not taken the piece within `hang_guard`.
bool write_step(int write_end, int read_end, std::string_view piece,
                std::chrono::milliseconds hang_guard = std::chrono::minutes(1));

}  // namespace zelvan::testing
