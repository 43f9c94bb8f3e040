#pragma once

#include <sys/types.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/pre_exec_action.h"
#include "sys/expected.h"
#include "sys/pipe_end.h"
#include "sys/process_handle.h"
#include "sys/unique_fd.h"

namespace zelvan {

// How one standard stream of a child is connected.
class StreamMode {
 public:
  enum class Kind { Null, Pipe, Descriptor };

  static StreamMode null() { return StreamMode(Kind::Null, std::nullopt); }
  static StreamMode pipe() { return StreamMode(Kind::Pipe, std::nullopt); }
  // Hands `fd` to the launch; it is closed when the request is released.
  static StreamMode descriptor(UniqueFd fd) { return StreamMode(Kind::Descriptor, std::move(fd)); }

  Kind kind() const { return kind_; }
  // The caller's descriptor; only a Descriptor mode has one.
  int descriptor_fd() const { return fd_->get(); }

 private:
  StreamMode(Kind kind, std::optional<UniqueFd> fd) : kind_(kind), fd_(std::move(fd)) {}
  Kind kind_;
  std::optional<UniqueFd> fd_;  // present exactly for Kind::Descriptor
};

// Everything needed to start one child. Arguments and environment entries are handed to the
// child from where they lie, so that a launch with many of them copies none: the words of the
// tool's command line are taken as views, strings given to the request are kept by it.
class LaunchRequest {
 public:
  explicit LaunchRequest(std::string program);

  void add_argument(std::string argument);
  void add_arguments(std::vector<std::string> arguments);
  // Views of words that stay where they are, each followed by a NUL, until the launch is over
  // (the words of the tool's own command line).
  void add_argument_words(std::vector<std::string_view> words);
  void set_working_directory(std::string directory);
  // The last override of a key wins; the key "PATH" marks the search path as overridden. The
  // key holds no "=" (keys are what comes before the first "=" of an entry).
  void add_env_override(std::string key, std::string value);
  // Entries of the form KEY=VALUE, split at the first "="; entries without "=" are skipped.
  void add_env_entries(std::vector<std::string> entries);
  // The same for views of words, as add_argument_words takes them.
  void add_env_words(std::vector<std::string_view> words);
  void set_stdin(StreamMode mode);
  void set_stdout(StreamMode mode);
  void set_stderr(StreamMode mode);
  void add_pre_exec_action(PreExecAction action);

  const std::string& program() const { return program_; }
  bool program_is_bare_name() const { return program_is_bare_name_; }
  // Each followed by a NUL where it lies.
  const std::vector<std::string_view>& arguments() const { return arguments_; }
  const std::optional<std::string>& working_directory() const { return working_directory_; }
  // "KEY=VALUE" entries, each with at least one "=" and followed by a NUL where it lies, in the
  // order added, later ones of a key included: the child environment resolves them.
  const std::vector<std::string_view>& env_overrides() const { return env_overrides_; }
  bool path_overridden() const { return path_overridden_; }
  const StreamMode& stdin_mode() const { return streams_[0]; }
  const StreamMode& stdout_mode() const { return streams_[1]; }
  const StreamMode& stderr_mode() const { return streams_[2]; }
  const std::vector<PreExecAction>& pre_exec_actions() const { return pre_exec_actions_; }

  // The program and then the arguments, NUL-terminated, pointing into this request: valid
  // while it lives and is not changed.
  std::vector<char*> argument_vector();

 private:
  std::string program_;
  bool program_is_bare_name_;
  // The strings given to the request rather than viewed; a deque never moves them.
  std::deque<std::string> kept_;
  std::vector<std::string_view> arguments_;
  std::optional<std::string> working_directory_;
  std::vector<std::string_view> env_overrides_;
  bool path_overridden_ = false;
  StreamMode streams_[3] = {StreamMode::null(), StreamMode::null(), StreamMode::null()};
  std::vector<PreExecAction> pre_exec_actions_;
};

// A running child, already pinned, and the tool's ends of the streams that were pipes.
struct LaunchedChild {
  ProcessHandle process;
  std::optional<PipeEnd> stdin_pipe;   // writable, present when stdin was Pipe
  std::optional<PipeEnd> stdout_pipe;  // readable, present when stdout was Pipe
  std::optional<PipeEnd> stderr_pipe;  // readable, present when stderr was Pipe
};

// The ways a child can be created. Automatic picks posix_spawnp where it gives the same child.
enum class CreationWay { Automatic, ForkExec };

// Starts the requested program. On success its image is already the requested one. Errors: the
// OsError of the failing step (opening /dev/null, a pipe, the report channel, fork, stream
// installation, chdir, a pre-exec action, exec: ENOENT, EACCES, ENOEXEC, ENOTDIR, ...; a file of
// unknown format is never handed to a shell). A failed launch leaves no descriptor and no child
// behind: a forked child that failed is ended and reaped (end_and_reap_child), never waited for
// without a bound. A broken report from a forked child raises InternalFailure once that child
// is ended; so does a started child whose ends the tool cannot close (close, close_range and
// dup3 all refused): the tool could never see its output end, nor the child its input.
Expected<LaunchedChild> launch_child(LaunchRequest request,
                                     CreationWay way = CreationWay::Automatic);

}  // namespace zelvan
