#pragma once

namespace zelvan {

// The whole life of one run: start-up, parsing, the one operation, the result line.
// Returns the process exit status (0, 2 or 101).
int run_tool_process(int argc, char** argv);

}  // namespace zelvan
