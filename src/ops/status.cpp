/*
 * Answers a status request with one probe of the id, made when the document is built.
 */
#include "ops/status.h"

#include <cstdint>
#include <utility>

#include "cli/record_fields.h"
#include "sys/process_handle.h"

namespace zelvan {
namespace {

ResultObject status_of(uint32_t pid) {
  ResultObject result = JsonValue::object();
  result.insert("alive", JsonValue::boolean(answers_signal_zero(as_os_pid(pid))));
  // Reported unsigned, as requested, not in the signed form probed: 4294967295 stays 4294967295.
  result.insert("pid", JsonValue::unsigned_integer(pid));
  return result;
}

}  // namespace

ResultObject run_status(Status request) { return with_fields(std::move(request), status_of); }

}  // namespace zelvan
