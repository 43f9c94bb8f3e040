#pragma once

namespace zelvan {

// Runs in the child after its streams and working directory are in place, before the program
// starts. Returns 0 or an error number. Async-signal-safe calls only.
using PreExecAction = int (*)();

}  // namespace zelvan
