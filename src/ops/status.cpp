#include "ops/status.h"

#include "ops/probe.h"

namespace zelvan {

ResultObject run_status(Status request) {
  ResultObject result = JsonValue::object();
  result.insert("alive", JsonValue::boolean(probe_alive(request.pid)));
  result.insert("pid", JsonValue::unsigned_integer(request.pid));
  return result;
}

}  // namespace zelvan
