#include "support/run_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "helpers/lib/child_io.h"
#include "sys/child_end.h"

extern char** environ;

namespace zelvan::testing {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_test_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  return {fds[0], fds[1]};
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Places `fd` on `target` in the child, or closes `target` when fd is -1.
void place_in_child(int fd, int target) {
  if (fd < 0) {
    ::close(target);
    return;
  }
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
    return;
  }
  ::dup2(fd, target);
}

}  // namespace

// The tool this build made, or another architecture's build of it that the environment names,
// run under emulation by the tests of the tool as a program (tests/CMakeLists.txt).
std::string tool_path() {
  const char* emulated = std::getenv("ZELVAN_EMULATED_TOOL");
  return emulated != nullptr && *emulated != '\0' ? emulated : ZELVAN_BINARY;
}

std::string helper_path(const std::string& name) {
  return std::string(ZELVAN_HELPER_DIR) + "/" + name;
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed) {
  std::vector<std::string> env;
  auto key_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto listed = [&](const std::string& key, const std::vector<std::string>& list, bool keys) {
    for (const auto& item : list)
      if ((keys ? item : key_of(item)) == key) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string key = key_of(entry);
    if (listed(key, overrides, false) || listed(key, removed, true)) continue;
    env.push_back(entry);
  }
  for (const auto& o : overrides) env.push_back(o);
  return env;
}

std::string file_text(const std::string& path) { return helpers::file_text(path); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<int> open_descriptors() { return descriptors_listed_in("/proc/self/fd"); }

std::vector<int> descriptors_listed_in(const std::string& folder) {
  std::optional<std::vector<int>> listed = helpers::descriptors_listed_in(folder);
  if (!listed) {
    ADD_FAILURE() << "cannot list the open descriptors in " << folder
                  << ", so no leak could be seen";
    return {};
  }
  return std::move(*listed);
}

ToolRun run_tool(const ToolInvocation& invocation) {
  // A tool that exits without reading its input must not take the test down with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv = invocation.argv;
  std::vector<std::string> env = invocation.env ? *invocation.env : environment_with({});
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> env_pointers = pointers_to(env);
  const std::string program = invocation.program.empty() ? tool_path() : invocation.program;

  Pipe in, out, err;
  if (invocation.stdin_setup == StreamSetup::Captured) in = make_test_pipe();
  if (invocation.stdout_setup == StreamSetup::Captured ||
      invocation.stdout_setup == StreamSetup::DeadReader)
    out = make_test_pipe();
  if (invocation.stderr_setup == StreamSetup::Captured ||
      invocation.stderr_setup == StreamSetup::DeadReader)
    err = make_test_pipe();
  if (invocation.stdout_setup == StreamSetup::DeadReader) close_if_open(out.read);
  if (invocation.stderr_setup == StreamSetup::DeadReader) close_if_open(err.read);

  int null_device = -1;
  if (invocation.stdin_setup == StreamSetup::Discarded ||
      invocation.stdout_setup == StreamSetup::Discarded ||
      invocation.stderr_setup == StreamSetup::Discarded)
    null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto child_fd = [null_device](StreamSetup setup, int pipe_end, int own) {
    if (setup == StreamSetup::Closed) return -1;
    if (setup == StreamSetup::Inherit) return own;
    if (setup == StreamSetup::Discarded) return null_device;
    return pipe_end;
  };
  const int child_in = child_fd(invocation.stdin_setup, in.read, 0);
  const int child_out = child_fd(invocation.stdout_setup, out.write, 1);
  const int child_err = child_fd(invocation.stderr_setup, err.write, 2);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // Move the sources clear of 0..2 first so that placing one does not clobber another.
    int sources[3] = {child_in, child_out, child_err};
    for (int& fd : sources)
      if (fd >= 0 && fd <= 2 && fd != (&fd - sources)) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int target = 0; target < 3; ++target) place_in_child(sources[target], target);
    // The tool starts with its three standard streams only, whatever the test runner left open.
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
    for (int signal_number : invocation.ignored_signals) ::signal(signal_number, SIG_IGN);
    if (!invocation.working_directory.empty() && ::chdir(invocation.working_directory.c_str()) != 0)
      ::_exit(126);
    if (invocation.remove_working_directory && ::rmdir(invocation.working_directory.c_str()) != 0)
      ::_exit(126);
    if (invocation.max_descriptors > 0) {
      const rlimit limit{static_cast<rlim_t>(invocation.max_descriptors),
                         static_cast<rlim_t>(invocation.max_descriptors)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (invocation.max_address_space > 0) {
      const rlimit limit{static_cast<rlim_t>(invocation.max_address_space),
                         static_cast<rlim_t>(invocation.max_address_space)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execve(program.c_str(), argv_pointers.data(), env_pointers.data());
    ::_exit(127);
  }
  close_if_open(in.read);
  close_if_open(out.write);
  close_if_open(err.write);
  close_if_open(null_device);

  std::thread feeder;
  if (in.write >= 0) {
    feeder = std::thread([fd = in.write, data = invocation.stdin_data]() mutable {
      const char* p = data.data();
      size_t left = data.size();
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }

  StartedChild tool{pid, UniqueFd(std::exchange(out.read, -1)),
                    UniqueFd(std::exchange(err.read, -1))};
  const ChildRun collected =
      collect_child(std::move(tool), std::chrono::seconds(invocation.hang_guard_seconds));
  if (feeder.joinable()) feeder.join();
  return tool_run_of(collected);
}

ToolRun tool_run_of(const ChildRun& child) {
  ToolRun run;
  run.pid = child.pid;
  run.out = child.out;
  run.err = child.err;
  run.hung = child.hung;
  const ChildEnd end = ChildEnd::from_wait_status(child.status);
  if (end.exited()) run.exit_status = end.exit_code();
  if (end.signalled()) run.signal = end.signal();
  return run;
}

ToolRun run_tool(std::vector<std::string> args) {
  ToolInvocation invocation;
  invocation.argv.push_back("zelvan-proc");
  for (auto& a : args) invocation.argv.push_back(std::move(a));
  return run_tool(invocation);
}

}  // namespace zelvan::testing
