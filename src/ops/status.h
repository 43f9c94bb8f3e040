#pragma once

#include "cli/cli.h"
#include "result/json.h"

namespace zelvan {

// Whether the id names a live process right now: {"alive":bool,"pid":N}.
ResultObject run_status(Status request);

}  // namespace zelvan
