#pragma once

#include "cli/requests.h"
#include "result/json.h"

namespace zelvan {

// Whether the id names a live process right now: {"alive":bool,"pid":N}.
ResultObject run_status(Status request);

}  // namespace zelvan
