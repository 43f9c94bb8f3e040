#pragma once

#include "cli/requests.h"
#include "result/json.h"

namespace zelvan {

// Starts a detached child in a session of its own, its output in the log file or the null
// device, feeds it the payload and lets it go without waiting: {"pid":N,"success":true}, or
// {"error":"...","success":false} when the log file cannot be opened ("Failed to open log
// file: ..."), duplicated ("Failed to clone log fd: ...") or the launch fails ("Failed to
// spawn: ...").
ResultObject run_spawn(Spawn request);

}  // namespace zelvan
