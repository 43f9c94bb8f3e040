/*
 * Answers a kill request with a JSON document. The request is split into a process id and a grace
 * period, the id is checked, and end_process does the signalling through the given calls. Its
 * outcome or failure then becomes the document, so a failed run is returned as data too.
 */
#include "ops/kill/kill.h"

#include <cstdint>
#include <utility>

#include "cli/record_fields.h"
#include "ops/kill/system_calls.h"
#include "sys/process_handle.h"

namespace zelvan {
namespace {

// kill(2) reads 0 as the caller's process group, -1 as every process it may signal and other
// negative ids as process groups.
bool names_single_process(uint32_t pid) { return pid >= 1 && pid <= INT32_MAX; }

ResultObject failure_document(uint32_t pid, std::string message) {
  ResultObject document = JsonValue::object();
  document.insert("error", JsonValue::string(std::move(message)));
  document.insert("pid", JsonValue::unsigned_integer(pid));
  document.insert("success", JsonValue::boolean(false));
  return document;
}

ResultObject kill_document(uint32_t pid, const KillResult& result) {
  // Returning here keeps value() to successful results; a process that was already gone counts as
  // one, with method "already_dead".
  if (!result.ok()) return failure_document(pid, failure_text(result.error()));
  ResultObject document = JsonValue::object();
  document.insert("method", JsonValue::string(std::string(kill_outcome_word(result.value()))));
  document.insert("pid", JsonValue::unsigned_integer(pid));
  document.insert("success", JsonValue::boolean(true));
  return document;
}

}  // namespace

std::string single_process_refusal(uint32_t pid) {
  return "Invalid PID: " + std::to_string(pid) + " does not name a single process";
}

ResultObject run_kill(Kill request, KillCalls& calls) {
  return with_fields(std::move(request), [&calls](uint32_t pid, double grace) {
    // Must precede as_os_pid and end_process: 0 or 4294967295 is refused here, before any probe or
    // signal.
    if (!names_single_process(pid)) return failure_document(pid, single_process_refusal(pid));
    return kill_document(pid, end_process(as_os_pid(pid), grace, calls));
  });
}

ResultObject run_kill(Kill request) {
  SystemKillCalls calls;
  return run_kill(request, calls);
}

}  // namespace zelvan
