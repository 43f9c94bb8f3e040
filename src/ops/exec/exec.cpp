#include "ops/exec/exec.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/record_fields.h"
#include "launch/launch.h"
#include "ops/exec/limit.h"
#include "ops/exec/supervise.h"
#include "ops/stdin_payload.h"
#include "sys/deadline.h"
#include "sys/internal_failure.h"
#include "sys/os_error.h"

namespace zelvan {
namespace {

ResultObject exec_outcome(Instant start, int return_code, JsonValue stdout_text,
                          JsonValue stderr_text) {
  ResultObject outcome = JsonValue::object();
  outcome.insert("duration_ms", JsonValue::floating(Instant::now().milliseconds_since(start)));
  outcome.insert("return_code", JsonValue::integer(return_code));
  outcome.insert("stderr", std::move(stderr_text));
  outcome.insert("stdout", std::move(stdout_text));
  outcome.insert("success", JsonValue::boolean(return_code == 0));
  return outcome;
}

// A string value that refers to the captured text, after `head`.
JsonValue captured_string(CapturedText text, std::string head = {}) {
  return JsonValue::stored_string(std::make_shared<const CapturedText>(std::move(text)),
                                  std::move(head));
}

// A capture that could not hold every byte must not be reported as the child's output. Checked
// only once the child has been dealt with and both streams have ended; the memory of both
// captures goes back before the report is made.
void require_whole(StreamCapture& stdout_capture, StreamCapture& stderr_capture) {
  if (stdout_capture.whole() && stderr_capture.whole()) return;
  const bool on_stdout = !stdout_capture.whole();
  const CaptureStop stop = (on_stdout ? stdout_capture : stderr_capture).stop();
  stdout_capture.value() = CapturedText();
  stderr_capture.value() = CapturedText();
  const std::string stream = on_stdout ? "standard output" : "standard error";
  if (const ReadFailed* failed = std::get_if<ReadFailed>(&stop))
    raise_environment_failure(failure_text("failed to read the child's " + stream, failed->error));
  raise_environment_failure(failure_text("out of memory holding the child's " + stream,
                                         std::get<NoMemoryForBytes>(stop).error));
}

LaunchRequest exec_launch_request(std::string cmd, std::vector<std::string_view> args,
                                  std::optional<std::string> cwd,
                                  std::vector<std::string_view> envs, bool has_payload) {
  LaunchRequest launch(std::move(cmd));
  launch.add_argument_words(std::move(args));
  if (cwd) launch.set_working_directory(std::move(*cwd));
  launch.add_env_words(std::move(envs));
  launch.set_stdin(has_payload ? StreamMode::pipe() : StreamMode::null());
  launch.set_stdout(StreamMode::pipe());
  launch.set_stderr(StreamMode::pipe());
  return launch;
}

// The document of a child run to its end, timed out, or no longer to be checked on.
ResultObject supervised_outcome(Supervision run, double timeout, Instant start) {
  // After a failed wait the captures are not reported, so nothing of them can be lost.
  if (run.kind == Supervision::Kind::WaitFailed) {
    return exec_outcome(start, -1, JsonValue::string(""),
                        JsonValue::string(failure_text("Wait failed", *run.wait_error)));
  }
  require_whole(run.out, run.err);
  // The captured text goes into the document as it is, never copied.
  if (run.kind == Supervision::Kind::TimedOut) {
    return exec_outcome(
        start, -1, captured_string(std::move(run.out).value()),
        captured_string(std::move(run.err).value(),
                        "Command timed out after " + limit_text(timeout) + " seconds\n"));
  }
  // A signal's end has no exit code: -1.
  return exec_outcome(start, run.end->exit_code(), captured_string(std::move(run.out).value()),
                      captured_string(std::move(run.err).value()));
}

// Takes the request field by field (see with_fields).
ResultObject exec_program(std::string cmd, std::vector<std::string_view> args,
                          std::optional<std::string> cwd, std::optional<std::string> stdin,
                          bool stdin_pipe, std::vector<std::string_view> envs, double timeout) {
  const std::optional<std::string> payload = select_stdin_data(stdin, stdin_pipe);
  // Taken after the payload is chosen: time spent reading the tool's own input is not counted.
  const Instant start = Instant::now();
  Expected<LaunchedChild> launched = launch_child(exec_launch_request(
      std::move(cmd), std::move(args), std::move(cwd), std::move(envs), payload.has_value()));
  if (!launched.ok()) {
    return exec_outcome(start, -1, JsonValue::string(""),
                        JsonValue::string(failure_text("Failed to spawn", launched.error())));
  }
  // The limit runs from here, so that it bounds the delivery of the payload too.
  const Deadline limit = limit_deadline(timeout);
  std::optional<std::string_view> input;
  if (payload) input = *payload;
  return supervised_outcome(supervise(std::move(launched).value(), input, limit), timeout, start);
}

}  // namespace

ResultObject run_exec(Exec request) { return with_fields(std::move(request), exec_program); }

}  // namespace zelvan
