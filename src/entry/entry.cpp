#include "entry/entry.h"

#include <new>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "entry/result_output.h"
#include "entry/startup.h"
#include "ops/exec/exec.h"
#include "ops/kill/kill.h"
#include "ops/spawn.h"
#include "ops/status.h"
#include "sys/internal_failure.h"
#include "sys/os_error.h"

namespace zelvan {
namespace {

struct Dispatcher {
  ResultObject operator()(Exec& request) const { return run_exec(std::move(request)); }
  ResultObject operator()(Spawn& request) const { return run_spawn(std::move(request)); }
  ResultObject operator()(Kill& request) const { return run_kill(std::move(request)); }
  ResultObject operator()(Status& request) const { return run_status(std::move(request)); }
};

int parse_and_run(int argc, char** argv) {
  ParseResult parsed = parse_command_line(argc, argv);
  if (auto* usage = std::get_if<UsageOutcome>(&parsed)) return emit_usage_outcome(*usage);
  Cli cli = std::get<Cli>(std::move(parsed));
  const ResultObject result = std::visit(Dispatcher{}, cli.command);
  write_result_line(result);
  return 0;
}

}  // namespace

int run_tool_process(int argc, char** argv) {
  if (Expected<void> prepared = prepare_process(); !prepared.ok()) {
    // Without /dev/null (a bare chroot or container) a closed standard descriptor stays closed.
    write_internal_failure_report(
        failure_text("failed to open /dev/null for a closed standard descriptor", prepared.error()),
        SourceLocation::current(), FailureCause::Environment);
    return 101;
  }
  try {
    return parse_and_run(argc, argv);
  } catch (const InternalFailure&) {
    // The report is already on standard error; unwinding released what the operation held.
    return 101;
  } catch (const std::bad_alloc&) {
    // Wherever memory ran out, the run cannot give its exact result; it must not abort either.
    report_out_of_memory("on the main thread");
    return 101;
  }
}

}  // namespace zelvan
