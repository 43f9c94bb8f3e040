#include "ops/exec/exec.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/record_fields.h"
#include "launch/launch.h"
#include "ops/exec/exec_timer.h"
#include "ops/exec/limit.h"
#include "ops/exec/stream_reader.h"
#include "ops/exec/wait.h"
#include "ops/stdin_payload.h"
#include "sys/deadline.h"
#include "sys/internal_failure.h"
#include "sys/intervals.h"
#include "sys/io.h"
#include "sys/os_error.h"
#include "sys/process_handle.h"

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
// only once the child has been dealt with and both readers have ended; the memory of both
// captures goes back before the report is made.
void require_whole(StreamCapture& stdout_capture, StreamCapture& stderr_capture) {
  if (stdout_capture.whole() && stderr_capture.whole()) return;
  const bool on_stdout = !stdout_capture.whole();
  const CaptureStop stop = (on_stdout ? stdout_capture : stderr_capture).stop();
  stdout_capture.value() = CapturedText();
  stderr_capture.value() = CapturedText();
  const std::string stream = on_stdout ? "standard output" : "standard error";
  if (std::holds_alternative<ReaderEndedEarly>(stop))
    raise_internal_failure("the reader of the child's " + stream + " ended early");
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

// Sends SIGKILL and reaps the child, waiting for its end at most KILLED_CHILD_REAP_BOUND. A
// child that refuses the signal (it became another user through a setuid program) is left
// running rather than waited for, which could be forever; so is one that cannot die yet (frozen,
// or stuck in the kernel), which ends once it can and is reaped by its next parent.
// Failures change nothing for the caller and are not reported.
void kill_and_reap(const ChildWatch& child) {
  if (ProcessHandle::own_child(child.pid()).signal(SIGKILL).ok())
    (void)reap_before(child, Deadline::after(KILLED_CHILD_REAP_BOUND));
}

// The running child, while exec is responsible for it. An internal failure raised meanwhile
// kills it before its report, so the tool never leaves behind a running process whose id the
// caller was never told, and reaps it within the same bound as a time-out.
class RunningChild {
 public:
  explicit RunningChild(pid_t pid)
      : pid_(pid), settle_([](void* self) { static_cast<RunningChild*>(self)->end(); }, this) {}
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // Unwinding past a child still held: the same as a failure.
  ~RunningChild() { end(); }

  // The child has been reaped, or is left on purpose: nothing more to do for it.
  void release() { held_ = false; }

 private:
  void end() {
    if (!held_) return;
    held_ = false;
    kill_and_reap(ChildWatch(pid_));
  }

  pid_t pid_;
  bool held_ = true;
  SettleBeforeFailureReport settle_;
};

ResultObject supervise(LaunchedChild child, const std::optional<std::string>& payload,
                       double timeout, Instant start) {
  RunningChild running(child.pid);
  const auto child_end = std::make_shared<ChildEndNotice>();
  // The readers start before the payload is written, or a child that writes a lot before
  // reading its input would block, and the writing with it.
  const ReadMode mode = child.pipes_block ? ReadMode::OncePerReadiness : ReadMode::UntilEmpty;
  // Both output streams were requested as pipes, so both ends are present.
  StreamReader stdout_reader(std::move(*child.stdout_pipe), mode, child_end);
  StreamReader stderr_reader(std::move(*child.stderr_pipe), mode, child_end);
  // The limit is armed before the payload goes out, so that it bounds the delivery too.
  ExecTimer timer(limit_deadline(timeout));
  const ChildWatch watch(child.pid);
  if (child.stdin_pipe && payload)
    deliver_payload(std::move(*child.stdin_pipe), child.pipes_block, *payload, watch,
                    timer.deadline());

  const Expected<WaitDecision> decision = wait_for_child(watch, timer);
  // Reaped by the wait (completed), past checking on (wait failed), or killed here.
  running.release();
  const bool timed_out = decision.ok() && decision.value().kind == WaitDecision::Kind::TimedOut;
  if (timed_out) kill_and_reap(watch);
  // On a failed wait the child cannot be checked on any more (the system reaped it), so its
  // streams get the same grace as those of a reaped child.
  child_end->announce();
  StreamCapture stdout_capture = stdout_reader.join();
  StreamCapture stderr_capture = stderr_reader.join();
  // After a failed wait the captures are not reported, so nothing of them can be lost.
  if (!decision.ok()) {
    return exec_outcome(start, -1, JsonValue::string(""),
                        JsonValue::string(failure_text("Wait failed", decision.error())));
  }
  require_whole(stdout_capture, stderr_capture);

  // The captured text goes into the document as it is, never copied.
  if (timed_out) {
    return exec_outcome(
        start, -1, captured_string(std::move(stdout_capture).value()),
        captured_string(std::move(stderr_capture).value(),
                        "Command timed out after " + limit_text(timeout) + " seconds\n"));
  }
  return exec_outcome(start, exit_code_of(decision.value().wait_status),
                      captured_string(std::move(stdout_capture).value()),
                      captured_string(std::move(stderr_capture).value()));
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
  return supervise(std::move(launched).value(), payload, timeout, start);
}

}  // namespace

ResultObject run_exec(Exec request) { return with_fields(std::move(request), exec_program); }

}  // namespace zelvan
