#pragma once

#include "cli/requests.h"
#include "result/json.h"

namespace zelvan {

// Runs the command to completion under its time limit, feeding it its input and capturing both
// output streams: {"duration_ms","return_code","stderr","stdout","success"}. Every way the run
// can end is such an object; only a capture that cannot be held whole (memory ran out, a read
// failed) or a launch that breaks raises an InternalFailure.
ResultObject run_exec(Exec request);

}  // namespace zelvan
