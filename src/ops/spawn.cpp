#include "ops/spawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/record_fields.h"
#include "launch/launch.h"
#include "ops/payload_delivery.h"
#include "ops/stdin_payload.h"
#include "sys/io.h"

namespace zelvan {
namespace {

// The child's own session: no controlling terminal, and hang-ups or interrupts meant for the
// caller's process group do not reach it. Its result is ignored: a child that already leads a
// group still starts.
int start_new_session() {
  ::setsid();
  return 0;
}

// The step of a spawn that failed, and the error that stopped it.
struct SpawnFailure {
  enum class Step { OpenLog, CloneLog, Launch };
  Step step;
  OsError error;
};

const char* step_prefix(SpawnFailure::Step step) {
  switch (step) {
    case SpawnFailure::Step::OpenLog:
      return "Failed to open log file";
    case SpawnFailure::Step::CloneLog:
      return "Failed to clone log fd";
    case SpawnFailure::Step::Launch:
      break;
  }
  return "Failed to spawn";
}

bool is_regular_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

struct LogDescriptors {
  UniqueFd out;
  UniqueFd err;
};

// The log file and a duplicate of it: one open file, so both streams share one offset and
// neither overwrites the other.
// Opened without blocking: a named pipe without a reader would hold the open until one comes,
// maybe forever; it fails at once instead (ENXIO). The child gets a blocking descriptor, except
// where the flag cannot be cleared (fcntl and ioctl refused) on a regular file, whose writes it
// does not change.
// Errors: the failing step (OpenLog, CloneLog) and its error.
Expected<LogDescriptors, SpawnFailure> open_log(const std::string& path) {
  using Step = SpawnFailure::Step;
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!out) return SpawnFailure{Step::OpenLog, OsError::last()};
  if (Expected<void> blocking = set_nonblocking(out.get(), false);
      !blocking.ok() && !is_regular_file(out.get()))
    return SpawnFailure{Step::OpenLog, blocking.error()};
  Expected<UniqueFd> err = duplicate_above_standard_streams(out.get());
  if (!err.ok()) return SpawnFailure{Step::CloneLog, err.error()};
  return LogDescriptors{std::move(out), std::move(err).value()};
}

ResultObject spawn_failure(const SpawnFailure& failure) {
  ResultObject document = JsonValue::object();
  document.insert("error",
                  JsonValue::string(failure_text(step_prefix(failure.step), failure.error)));
  document.insert("success", JsonValue::boolean(false));
  return document;
}

ResultObject spawn_success(pid_t pid) {
  ResultObject document = JsonValue::object();
  document.insert("pid", JsonValue::unsigned_integer(static_cast<uint64_t>(pid)));
  document.insert("success", JsonValue::boolean(true));
  return document;
}

// Takes the request field by field (see with_fields).
ResultObject spawn_program(std::string cmd, std::vector<std::string_view> args,
                           std::optional<std::string> log, std::vector<std::string_view> envs,
                           std::optional<std::string> stdin, bool stdin_pipe) {
  // The payload comes first: with --stdin-pipe nothing starts before the tool's own input ends.
  const std::optional<std::string> payload = select_stdin_data(stdin, stdin_pipe);

  LaunchRequest launch(std::move(cmd));
  launch.add_argument_words(std::move(args));
  launch.add_env_words(std::move(envs));
  launch.set_stdin(payload ? StreamMode::pipe() : StreamMode::null());
  if (log) {
    Expected<LogDescriptors, SpawnFailure> opened = open_log(*log);
    if (!opened.ok()) return spawn_failure(opened.error());
    LogDescriptors& descriptors = opened.value();
    launch.set_stdout(StreamMode::descriptor(std::move(descriptors.out)));
    launch.set_stderr(StreamMode::descriptor(std::move(descriptors.err)));
  } else {
    launch.set_stdout(StreamMode::null());
    launch.set_stderr(StreamMode::null());
  }
  launch.add_pre_exec_action(&start_new_session);

  // The request, and with it the tool's copies of the log descriptors, is released by the
  // launch, success or not.
  auto launched = launch_child(std::move(launch));
  if (!launched.ok()) return spawn_failure({SpawnFailure::Step::Launch, launched.error()});
  LaunchedChild child = std::move(launched).value();
  // The delivery ends with the child: a descendant that inherited the pipe cannot hold the
  // answer back. Closing the pipe gives a reading child its end of file.
  if (payload) {
    // A payload asked for a stdin pipe, so its end is present.
    deliver_payload(std::move(*child.stdin_pipe), *payload, child.process);
  }
  // The child is let go: not waited for, not reaped. Its remaining pipe ends (none) close here.
  return spawn_success(child.process.pid());
}

}  // namespace

ResultObject run_spawn(Spawn request) { return with_fields(std::move(request), spawn_program); }

}  // namespace zelvan
