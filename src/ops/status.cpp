#include "ops/status.h"

#include "sys/process_handle.h"

namespace zelvan {

ResultObject run_status(Status request) {
  ResultObject result = JsonValue::object();
  result.insert("alive", JsonValue::boolean(answers_signal_zero(as_os_pid(request.pid))));
  result.insert("pid", JsonValue::unsigned_integer(request.pid));
  return result;
}

}  // namespace zelvan
