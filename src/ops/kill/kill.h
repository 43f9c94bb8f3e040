#pragma once

#include <string>

#include "cli/requests.h"
#include "ops/kill/sequence.h"
#include "result/json.h"

namespace zelvan {

// Ends a process: SIGTERM and SIGCONT, the grace period in polls of KILL_POLL_INTERVAL, then
// SIGKILL.
// {"method":"terminated"|"killed"|"already_dead","pid":N,"success":true}, or
// {"error":"...","pid":N,"success":false} when a signal call failed or the id does not name a
// single process (0 and ids above 2147483647 are never signalled).
ResultObject run_kill(Kill request);

// The same run over the given calls; exposed for tests.
ResultObject run_kill(Kill request, KillCalls& calls);

// "Invalid PID: N does not name a single process", for ids that the system would read as a
// process group or as every process.
std::string single_process_refusal(uint32_t pid);

}  // namespace zelvan
