#include "launch/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launch/child_environment.h"
#include "launch/child_side.h"
#include "sys/internal_failure.h"
#include "sys/io.h"
#include "sys/process_handle.h"

extern char** environ;

namespace zelvan {
namespace {

// The child's side of each standard stream, and the tool's side of the pipes.
struct PreparedStreams {
  int child_fds[3] = {-1, -1, -1};
  // /dev/null, pipe ends and moved copies; closed once the child is started (drop_child_ends),
  // or on return from a launch that failed. Absent where the child takes the caller's
  // descriptor as it is.
  std::optional<UniqueFd> owned_child_ends[3];
  std::optional<UniqueFd> tool_ends[3];  // present for the streams that are pipes
  bool tool_ends_block = false;
};

// A descriptor on 0..2 would be overwritten in the child before it is installed (or keep its
// close-on-exec flag when dup2 places it onto itself), so it is moved to 3 or above. This
// happens when the tool was started with standard descriptors closed.
Expected<void> move_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > 2) return {};
  Expected<UniqueFd> moved = duplicate_above_standard_streams(fd.get());
  if (!moved.ok()) return moved.error();
  fd = std::move(moved).value();
  return {};
}

Expected<UniqueFd> open_null_device(bool for_reading) {
  UniqueFd fd(::open("/dev/null", (for_reading ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
  if (!fd) return OsError::last();
  return fd;
}

// Fills in `streams` for the stream on `target`.
Expected<void> prepare_stream(const StreamMode& mode, int target, PreparedStreams& streams) {
  std::optional<UniqueFd>& child_end = streams.owned_child_ends[target];
  const bool is_stdin = target == 0;
  switch (mode.kind()) {
    case StreamMode::Kind::Null: {
      Expected<UniqueFd> null_device = open_null_device(is_stdin);
      if (!null_device.ok()) return null_device.error();
      child_end = std::move(null_device).value();
      break;
    }
    case StreamMode::Kind::Pipe: {
      Expected<ChildPipe> pipe = make_child_pipe(is_stdin ? ChildSide::Reads : ChildSide::Writes);
      if (!pipe.ok()) return pipe.error();
      child_end = std::move(pipe.value().child_end);
      streams.tool_ends[target] = std::move(pipe.value().tool_end);
      streams.tool_ends_block = streams.tool_ends_block || pipe.value().tool_end_blocks;
      break;
    }
    case StreamMode::Kind::Descriptor:
      // The request keeps owning the caller's descriptor; only a low one gets a moved copy.
      if (mode.descriptor_fd() >= 0 && mode.descriptor_fd() <= 2) {
        Expected<UniqueFd> copy = duplicate_above_standard_streams(mode.descriptor_fd());
        if (!copy.ok()) return copy.error();
        child_end = std::move(copy).value();
      }
      break;
  }
  if (child_end) {
    if (Expected<void> moved = move_above_standard_streams(*child_end); !moved.ok()) return moved;
  }
  streams.child_fds[target] = child_end ? child_end->get() : mode.descriptor_fd();
  return {};
}

Expected<PreparedStreams> prepare_streams(const LaunchRequest& request) {
  const StreamMode* modes[3] = {&request.stdin_mode(), &request.stdout_mode(),
                                &request.stderr_mode()};
  PreparedStreams streams;
  for (int target = 0; target < 3; ++target) {
    if (Expected<void> prepared = prepare_stream(*modes[target], target, streams); !prepared.ok())
      return prepared.error();
  }
  return streams;
}

void reap(pid_t pid) {
  int status = 0;
  (void)waitpid_retrying(pid, &status, 0);
}

// A child whose report could not be read may have become the program, which may wait for the
// input the tool still holds, or never end at all: it is killed before it is reaped, so that the
// failed launch neither hangs nor leaves a process behind.
void kill_and_reap(pid_t pid) {
  (void)ProcessHandle::own_child(pid).signal(SIGKILL);
  reap(pid);
}

// Closes the tool's copy of a descriptor the started child also holds, which would otherwise
// hold off an end of file the tool or the child waits for. Where no way to close it is left
// (close, close_range and dup3 all refused), the child is ended and the run fails rather than
// hang.
void close_or_end_child(UniqueFd& copy, pid_t pid, std::string_view what) {
  Expected<void> closed = copy.close();
  if (closed.ok()) return;
  kill_and_reap(pid);
  raise_environment_failure(failure_text("failed to close " + std::string(what), closed.error()));
}

// The tool's copies of the child's ends go before the tool reads or waits on the pipes: the
// readers of the child's output and a child reading its input wait for their end of file.
void drop_child_ends(pid_t pid, PreparedStreams& streams) {
  for (std::optional<UniqueFd>& end : streams.owned_child_ends) {
    if (end) close_or_end_child(*end, pid, "the tool's copy of a child's stream");
  }
}

LaunchedChild launched(pid_t pid, PreparedStreams& streams) {
  drop_child_ends(pid, streams);
  LaunchedChild child;
  child.pid = pid;
  child.stdin_pipe = std::move(streams.tool_ends[0]);
  child.stdout_pipe = std::move(streams.tool_ends[1]);
  child.stderr_pipe = std::move(streams.tool_ends[2]);
  child.pipes_block = streams.tool_ends_block;
  return child;
}

// The child's environment when the request changes it; otherwise the child inherits the
// tool's block as it is.
struct ChildEnvironment {
  std::optional<EnvironmentBlock> built;

  char* const* block() const { return built ? built->pointers() : environ; }
  std::optional<std::string> path() const {
    if (built) return built->find("PATH");
    const char* value = ::getenv("PATH");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
};

ChildEnvironment child_environment(LaunchRequest& request) {
  ChildEnvironment environment;
  if (!request.env_overrides().empty()) {
    environment.built = build_child_environment(environ, request.env_overrides());
  }
  return environment;
}

std::string default_search_path() {
  char buffer[256] = {};
  const size_t length = ::confstr(_CS_PATH, buffer, sizeof buffer);
  if (length == 0 || length > sizeof buffer) return "/bin:/usr/bin";
  return buffer;
}

// The paths an exec of the program tries, in order: the program itself when it contains a
// "/", else the name under each directory of the child's search path (an empty directory
// meaning the working directory). An empty name has no candidate.
std::vector<std::string> program_candidates(const LaunchRequest& request,
                                            const ChildEnvironment& environment) {
  if (!request.program_is_bare_name()) return {request.program()};
  if (request.program().empty()) return {};
  const std::string search_path = environment.path().value_or(default_search_path());
  std::vector<std::string> candidates;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(search_path.find(':', start), search_path.size());
    const std::string directory = search_path.substr(start, end - start);
    candidates.push_back(directory.empty() ? request.program()
                                           : directory + "/" + request.program());
    if (end == search_path.size()) break;
    start = end + 1;
  }
  return candidates;
}

// posix_spawnp searches the tool's own PATH, so a bare name may only go through it when the
// child's PATH is that same one. Pre-exec actions need the general way.
bool spawn_gives_same_child(const LaunchRequest& request, const ChildEnvironment& environment) {
  if (!request.pre_exec_actions().empty()) return false;
  if (!request.program_is_bare_name()) return true;
  if (request.path_overridden()) return false;
  // A rebuilt block keeps the last of duplicated PATH entries, getenv the first.
  const char* tool_path = ::getenv("PATH");
  const std::optional<std::string> child_path = environment.path();
  if (!tool_path || !child_path) return !tool_path && !child_path;
  return *child_path == tool_path;
}

// The owner of one of posix_spawnp's attribute objects: initialised on construction, destroyed
// with it when the initialisation worked.
template <class Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() : init_error_(Init(&object_)) {}
  ~SpawnObject() {
    if (init_error_ == 0) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  // Errors: those of the initialisation.
  Expected<void> initialised() const { return from_returned_error(init_error_); }
  Object* get() { return &object_; }

 private:
  Object object_;
  int init_error_;
};

using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                     posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

Expected<void> describe_spawn_actions(const LaunchRequest& request, const PreparedStreams& streams,
                                      SpawnFileActions& actions) {
  if (Expected<void> made = actions.initialised(); !made.ok()) return made;
  for (int target = 0; target < 3; ++target) {
    Expected<void> added = from_returned_error(
        ::posix_spawn_file_actions_adddup2(actions.get(), streams.child_fds[target], target));
    if (!added.ok()) return added;
  }
  if (!request.working_directory()) return {};
  return from_returned_error(
      ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_directory()->c_str()));
}

// SIGPIPE and SIGXFSZ back to their defaults; the signal mask is left as the tool has it.
Expected<void> describe_spawn_attributes(SpawnAttributes& attributes) {
  if (Expected<void> made = attributes.initialised(); !made.ok()) return made;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  Expected<void> set =
      from_returned_error(::posix_spawnattr_setsigdefault(attributes.get(), &defaults));
  if (!set.ok()) return set;
  return from_returned_error(::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF));
}

// The C library reports a failed exec as the result of posix_spawnp and reaps that child.
Expected<LaunchedChild> launch_with_spawn(LaunchRequest& request, PreparedStreams& streams,
                                          const ChildEnvironment& environment) {
  SpawnFileActions actions;
  if (Expected<void> described = describe_spawn_actions(request, streams, actions); !described.ok())
    return described.error();
  SpawnAttributes attributes;
  if (Expected<void> described = describe_spawn_attributes(attributes); !described.ok())
    return described.error();

  std::vector<char*> argv = request.argument_vector();
  pid_t pid = -1;
  const Expected<void> spawned =
      from_returned_error(::posix_spawnp(&pid, request.program().c_str(), actions.get(),
                                         attributes.get(), argv.data(), environment.block()));
  if (!spawned.ok()) return spawned.error();
  return launched(pid, streams);
}

struct ReportChannel {
  UniqueFd tool_end;
  UniqueFd child_end;
};

// A pipe: a report is far below PIPE_BUF, so the child's one write arrives whole or not at all.
Expected<ReportChannel> open_report_channel() {
  Expected<PipeEnds> ends = make_pipe();
  if (!ends.ok()) return ends.error();
  ReportChannel channel{std::move(ends.value().read), std::move(ends.value().write)};
  if (Expected<void> moved = move_above_standard_streams(channel.child_end); !moved.ok())
    return moved.error();
  return channel;
}

// What the report channel said: nothing (the exec closed it), a failure, or garbage.
struct ReportReading {
  enum class Kind { Executed, Failed, Malformed } kind;
  int32_t child_error = 0;  // Failed: the error number the child sent
};

// Errors: those of reading the channel.
Expected<ReportReading> read_report(int fd) {
  // One byte more than a report, so that a longer message shows as malformed.
  char buffer[sizeof(ChildReport) + 1];
  size_t received = 0;
  while (received < sizeof buffer) {
    const Expected<size_t> n = read_retrying(fd, buffer + received, sizeof buffer - received);
    if (!n.ok()) return n.error();
    if (n.value() == 0) break;
    received += n.value();
  }
  if (received == 0) return ReportReading{ReportReading::Kind::Executed};
  ChildReport report;
  if (received != sizeof report) return ReportReading{ReportReading::Kind::Malformed};
  std::memcpy(&report, buffer, sizeof report);
  if (report.marker != kChildReportMarker || report.error == 0) {
    return ReportReading{ReportReading::Kind::Malformed};
  }
  return ReportReading{ReportReading::Kind::Failed, report.error};
}

Expected<LaunchedChild> launch_with_fork(LaunchRequest& request, PreparedStreams& streams,
                                         const ChildEnvironment& environment) {
  std::vector<char*> argv = request.argument_vector();
  const std::vector<std::string> candidates = program_candidates(request, environment);
  std::vector<const char*> candidate_pointers;
  for (const std::string& candidate : candidates) candidate_pointers.push_back(candidate.c_str());
  candidate_pointers.push_back(nullptr);

  Expected<ReportChannel> opened = open_report_channel();
  if (!opened.ok()) return opened.error();
  ReportChannel& channel = opened.value();

  const ChildPlan plan{
      {streams.child_fds[0], streams.child_fds[1], streams.child_fds[2]},
      request.working_directory() ? request.working_directory()->c_str() : nullptr,
      request.pre_exec_actions().data(),
      request.pre_exec_actions().size(),
      argv.data(),
      environment.block(),
      candidate_pointers.data(),
      channel.child_end.get(),
      channel.tool_end.get(),
  };

  const pid_t pid = ::fork();
  if (pid < 0) return OsError::last();
  if (pid == 0) run_child(plan);

  // Our copy of the child's end must go, or the read below would never see end of file.
  close_or_end_child(channel.child_end, pid, "the child's end of the launch report channel");
  const Expected<ReportReading> reading = read_report(channel.tool_end.get());
  // Closed before any wait, so that a child still writing into it cannot block that wait.
  channel.tool_end.reset();

  if (!reading.ok()) {
    kill_and_reap(pid);
    // A read of our own pipe fails only where the surroundings refuse it (a system call filter).
    raise_environment_failure(failure_text("child launch report channel failed", reading.error()));
  }
  switch (reading.value().kind) {
    case ReportReading::Kind::Executed:
      return launched(pid, streams);
    case ReportReading::Kind::Failed:
      reap(pid);
      return OsError(reading.value().child_error);
    case ReportReading::Kind::Malformed:
      break;
  }
  kill_and_reap(pid);
  raise_internal_failure("malformed child launch report");
}

}  // namespace

Expected<LaunchedChild> launch_child(LaunchRequest request, CreationWay way) {
  const ChildEnvironment environment = child_environment(request);
  // Declared after the environment and released before the request, which owns the caller's
  // descriptors: every descriptor of a failed launch is closed on the way out.
  Expected<PreparedStreams> prepared = prepare_streams(request);
  if (!prepared.ok()) return prepared.error();
  PreparedStreams& streams = prepared.value();
  if (way == CreationWay::Automatic && spawn_gives_same_child(request, environment)) {
    return launch_with_spawn(request, streams, environment);
  }
  return launch_with_fork(request, streams, environment);
}

}  // namespace zelvan
