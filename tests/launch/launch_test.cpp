/*
 * Starts real child processes through launch_child and compares what they got with what the
 * request asked for. A test builds its request with probe_request, the fixture launches it by the
 * creation way under test, finish feeds and drains the pipes and reaps the child, and section
 * picks lines out of the report the probe printed. Tests that need an unusual parent change this
 * process itself: its environ pointer, signal handling, standard descriptors or descriptor limit.
 * That state is shared with the test framework and later tests, so it has to be put back before a
 * test ends.
 */
#include "launch/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "sys/internal_failure.h"
#include "sys/io.h"

extern char** environ;

namespace zelvan {
namespace {

using zelvan::testing::helper_path;
using zelvan::testing::open_descriptors;

std::string probe_path() { return helper_path("launch_probe"); }

// A directory for files the child looks for; removed with everything in it.
class ProbeDir : public testing::TempDir {
 public:
  ProbeDir() : TempDir("launch") {}

  // Gives the probe a short name inside this directory, so that a lookup by PATH or by relative
  // path has something to find.
  std::string link_probe(const std::string& name) const {
    std::filesystem::create_symlink(probe_path(), *this / name);
    return *this / name;
  }
  std::string write_file(const std::string& name, const std::string& content, mode_t mode) const {
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode is set and no writer is left open when a test tries to execute it.
    std::ofstream(*this / name) << content;
    ::chmod((*this / name).c_str(), mode);
    return *this / name;
  }
};

// Replaces this process's environment block for the duration of a test.
class ScopedEnviron {
 public:
  // Swapping the pointer rather than calling setenv allows blocks setenv could not build, such as
  // repeated names or entries without "=". The old block is left untouched, so the destructor just
  // has to point back at it.
  explicit ScopedEnviron(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    saved_ = environ;
    environ = pointers_.data();
  }
  ~ScopedEnviron() { environ = saved_; }

 private:
  // Owns the text that pointers_ points into, so it must not change once the constructor has run:
  // a reallocation would leave environ dangling.
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  char** saved_;
};

// Values of the probe's report lines that start with `section` and a space, in order.
std::vector<std::string> section(const std::string& report, const std::string& name) {
  std::vector<std::string> values;
  // The space belongs to the prefix, so one section name cannot match a longer one that starts
  // alike. For "fd", the report "fd 0 chr\nfd 1 fifo\n" gives {"0 chr", "1 fifo"}.
  const std::string prefix = name + " ";
  size_t start = 0;
  while (start < report.size()) {
    const size_t end = report.find('\n', start);
    // On a last line without a newline, end is npos and the length is far too large; substr cuts
    // it at the end of the text, so that line still counts before the loop stops.
    const std::string line = report.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) values.push_back(line.substr(prefix.size()));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

// The status is the raw one from waitpid, so 0 means a normal exit with code 0. It starts at -1 so
// that a run that never got a child cannot pass for a successful one.
struct ChildRun {
  std::string out;
  std::string err;
  int wait_status = -1;
};

// Feeds `input` to a piped stdin, reads piped stdout and stderr to their end and reaps.
ChildRun finish(LaunchedChild child, const std::string& input = "") {
  // The steps run one after another: the input is written before output is read, and stdout is
  // drained before stderr. Input and stderr text therefore have to fit in a pipe's buffer, or
  // parent and child would wait for each other.
  ChildRun run;
  if (child.stdin_pipe) {
    EXPECT_TRUE(write_all(child.stdin_pipe->get(), input).ok());
    // Closing the write end is what gives the child its end of file; a child reading stdin to the
    // end would otherwise never finish, and the reads below would block with it.
    child.stdin_pipe.reset();
  }
  if (child.stdout_pipe) run.out = read_to_end(child.stdout_pipe->get()).value();
  if (child.stderr_pipe) run.err = read_to_end(child.stderr_pipe->get()).value();
  EXPECT_EQ(waitpid_retrying(child.process.pid(), &run.wait_status, 0), child.process.pid());
  return run;
}

// The usual starting point: stdin is null so the child cannot read the test run's own input, and
// both outputs are pipes that finish collects. Tests override single streams afterwards.
LaunchRequest probe_request(const std::string& program = probe_path()) {
  LaunchRequest request(program);
  request.set_stdin(StreamMode::null());
  request.set_stdout(StreamMode::pipe());
  request.set_stderr(StreamMode::pipe());
  return request;
}

// Descriptors this process holds without the close-on-exec flag: a child inherits those.
std::vector<std::string> inherited_descriptor_lines() {
  std::vector<std::string> lines;
  for (int fd : open_descriptors()) {
    // Descriptors 0 to 2 are left out because callers state what they expect there themselves.
    if (fd > 2 && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) lines.push_back(std::to_string(fd));
  }
  return lines;
}

// The test runner may itself have been started with extra inheritable descriptors, which the child
// rightly gets too. They are appended after the standard ones: an inherited pipe on 5 adds "5
// fifo".
std::vector<std::string> expected_fd_lines(const std::vector<std::string>& standard) {
  std::vector<std::string> lines = standard;
  for (const std::string& fd : inherited_descriptor_lines()) {
    struct stat st;
    ::fstat(std::stoi(fd), &st);
    lines.push_back(fd + (S_ISFIFO(st.st_mode) ? " fifo" : S_ISREG(st.st_mode) ? " reg" : " chr"));
  }
  return lines;
}

// Every launch test ends with the descriptors it started with and no child left.
class LaunchTest : public testing::ProcessHygieneWithParam<CreationWay> {
 protected:
  // Takes the creation way from the test parameter, so each TEST_P body runs once per way without
  // naming it.
  Expected<LaunchedChild> launch(LaunchRequest request) {
    return launch_child(std::move(request), GetParam());
  }

  // Launches a request that must succeed and returns what the child did.
  ChildRun run(LaunchRequest request, const std::string& input = "") {
    Expected<LaunchedChild> child = launch(std::move(request));
    if (!child.ok()) {
      // ADD_FAILURE is used since the ASSERT macros return without a value and do not fit a
      // function with a result. The empty ChildRun handed back has status -1, so the caller's
      // status check fails as well.
      ADD_FAILURE() << "launch failed: " << OsErrorText(child.error());
      return {};
    }
    return finish(std::move(child).value(), input);
  }
};

INSTANTIATE_TEST_SUITE_P(Ways, LaunchTest,
                         ::testing::Values(CreationWay::Automatic, CreationWay::ForkExec),
                         [](const auto& info) {
                           // Anything but Automatic is named ForkExec here, so a further way needs
                           // its own name or the test names would collide.
                           return info.param == CreationWay::Automatic ? "Automatic" : "ForkExec";
                         });

TEST_P(LaunchTest, ChildGetsProgramAndArgumentsExactlyAsGiven) {
  LaunchRequest request = probe_request();
  request.add_argument("");
  request.add_arguments({"two words", "\xff\xfe", "-x", "a=b"});
  const ChildRun child = run(std::move(request));
  // Argument 0 is the program text. The empty argument must show up as "1 " with nothing after it,
  // and the two bytes that are not valid UTF-8 must arrive unchanged.
  EXPECT_EQ(section(child.out, "arg"),
            (std::vector<std::string>{"0 " + probe_path(), "1 ", "2 two words", "3 \xff\xfe",
                                      "4 -x", "5 a=b"}));
  EXPECT_EQ(child.wait_status, 0);
}

TEST_P(LaunchTest, PipedStreamsReachTheChildAndNothingElseOfTheToolDoes) {
  // A descriptor the tool holds (close-on-exec, like all of its own) must stay behind.
  UniqueFd own(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  LaunchRequest request = probe_request();
  request.set_stdin(StreamMode::pipe());
  const ChildRun child = run(std::move(request), "payload");
  // The descriptor opened above has close-on-exec set, so the expected list leaves it out; if it
  // leaked, the child's report would hold one line more.
  EXPECT_EQ(section(child.out, "fd"), expected_fd_lines({"0 fifo", "1 fifo", "2 fifo"}));
  EXPECT_EQ(section(child.out, "stdin"), std::vector<std::string>{"payload"});
  EXPECT_EQ(child.err, "probe stderr\n");
  EXPECT_EQ(child.wait_status, 0);
}

TEST_P(LaunchTest, NullAndDescriptorStreams) {
  ProbeDir dir;
  const std::string log = dir / "log";
  LaunchRequest request = probe_request();
  // The descriptor moves into the request, which leaves the test no copy of its own to close.
  request.set_stdout(
      StreamMode::descriptor(UniqueFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))));
  request.set_stderr(StreamMode::null());
  const ChildRun child = run(std::move(request));
  const std::vector<std::string> expected_fds = expected_fd_lines({"0 chr", "1 reg", "2 chr"});
  // The report went to the file instead of a pipe. It is complete by now because run has already
  // reaped the child.
  const std::string out = testing::file_text(log);
  EXPECT_EQ(section(out, "fd"), expected_fds);
  EXPECT_EQ(section(out, "stdin"), std::vector<std::string>{""});
  EXPECT_EQ(child.wait_status, 0);
}

// With 0..2 closed, what the launch opens lands on them; the child must still get each stream
// on its own number, without close-on-exec.
TEST_P(LaunchTest, ToolStartedWithStandardDescriptorsClosed) {
  int saved[3];
  // The copies go to 10 or above, clear of the numbers about to be closed, and carry close-on-exec
  // so that the child does not report them as extra descriptors.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);

  LaunchRequest request = probe_request();
  request.set_stderr(StreamMode::null());
  UniqueFd output;
  pid_t pid = -1;
  // Failures are recorded here and asserted later: until 0 to 2 are restored, a test message would
  // go to whatever now sits on those numbers.
  std::optional<OsError> error;
  {
    // The child's handle and pipe ends take the lowest numbers, 0 to 2 among them: they go
    // before those are restored.
    Expected<LaunchedChild> child = launch(std::move(request));
    if (child.ok()) {
      // The pipe is duplicated to a high number and the pid copied, since the child's own handles
      // close at the end of this block while output and exit status are still to be collected.
      output.reset(::fcntl(child.value().stdout_pipe->get(), F_DUPFD_CLOEXEC, 10));
      pid = child.value().process.pid();
    } else {
      error = child.error();
    }
  }
  // dup2 leaves close-on-exec off on the restored descriptors, so later children inherit them as
  // before.
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }

  ASSERT_FALSE(error) << OsErrorText(*error);
  const std::string out = read_to_end(output.get()).value();
  int status = -1;
  EXPECT_EQ(waitpid_retrying(pid, &status, 0), pid);
  EXPECT_EQ(section(out, "fd"), expected_fd_lines({"0 chr", "1 fifo", "2 chr"}));
  EXPECT_EQ(status, 0);
}

// The tool ignores SIGPIPE and SIGXFSZ; its children must not inherit that, nor any change of
// the mask.
class SigpipeIgnoredAndSignalBlocked {
 public:
  SigpipeIgnoredAndSignalBlocked() {
    old_handler_ = ::signal(SIGPIPE, SIG_IGN);
    old_xfsz_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &usr2, &old_mask_);
  }
  ~SigpipeIgnoredAndSignalBlocked() {
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    ::signal(SIGPIPE, old_handler_);
    ::signal(SIGXFSZ, old_xfsz_handler_);
  }
  // With a null set, sigprocmask changes nothing and just reports the current mask. The comparison
  // with 1 also drops numbers for which sigismember returns -1 because they are no valid signal.
  static std::vector<std::string> blocked_now() {
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::vector<std::string> blocked;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&mask, signal) == 1) blocked.push_back(std::to_string(signal));
    }
    return blocked;
  }

 private:
  sighandler_t old_handler_;
  sighandler_t old_xfsz_handler_;
  sigset_t old_mask_;
};

TEST_P(LaunchTest, ChildHasDefaultSigpipeAndTheToolsSignalMask) {
  SigpipeIgnoredAndSignalBlocked tool_state;
  const ChildRun child = run(probe_request());
  EXPECT_EQ(section(child.out, "sigpipe"), std::vector<std::string>{"default"});
  // A child over its file-size limit dies of SIGXFSZ as it would when started by a shell.
  EXPECT_EQ(section(child.out, "sigxfsz"), std::vector<std::string>{"default"});
  // Read while tool_state is still alive, so the expected mask includes SIGUSR2 and the child has
  // to have inherited it.
  EXPECT_EQ(section(child.out, "blocked"), SigpipeIgnoredAndSignalBlocked::blocked_now());
}

TEST_P(LaunchTest, ChildOfSigpipeIgnoringToolDiesOfSigpipe) {
  SigpipeIgnoredAndSignalBlocked tool_state;
  LaunchRequest request = probe_request();
  request.add_argument("flood");
  // This test never drains the child's stderr, so it goes to null rather than to a pipe nobody
  // reads.
  request.set_stderr(StreamMode::null());
  Expected<LaunchedChild> child = launch(std::move(request));
  ASSERT_TRUE(child.ok()) << OsErrorText(child.error());
  // Drops the read end, so the child's writes to stdout find no reader. With SIGPIPE at its
  // default that kills it; had the ignored state been inherited, the write would just fail with
  // EPIPE.
  child.value().stdout_pipe.reset();
  int status = 0;
  EXPECT_EQ(waitpid_retrying(child.value().process.pid(), &status, 0), child.value().process.pid());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "wait status " << status;
}

struct EnvironmentCase {
  const char* name;
  std::vector<std::string> entries;
  std::vector<std::string> child_environment;
};

TEST_P(LaunchTest, ChildEnvironmentRules) {
  // Mixes ordinary entries with ones a rebuild drops: "M" and "=" are under two bytes, "ab" has no
  // "=". "==v" stays, its key being "=", and Q appears twice so that the later value must win.
  const std::vector<std::string> tool = {"Z=1",   "M",          "==v", "A=0", "ab", "Q=1",
                                         "a=low", "\xc3\xa9=e", "Q=2", "=",   "B=x"};
  // One valid override is enough to have the block rebuilt: cleaned, reduced to one entry per key
  // and sorted by key bytes, which puts "A" before "a" and the byte 0xC3 last. Without one, the
  // child sees the block in its old order, duplicates and malformed entries included.
  const EnvironmentCase cases[] = {
      {"no overrides keeps the tool's block as it is", {}, tool},
      {"an entry without = is no override", {"A"}, tool},
      {"the last override wins, the result is sorted, short and keyless entries go",
       {"A=1", "A=2"},
       {"==v", "A=2", "B=x", "Q=2", "Z=1", "a=low", "\xc3\xa9=e"}},
      {"empty key", {"=x"}, {"=x", "==v", "A=0", "B=x", "Q=2", "Z=1", "a=low", "\xc3\xa9=e"}},
      {"empty value replaces", {"B="}, {"==v", "A=0", "B=", "Q=2", "Z=1", "a=low", "\xc3\xa9=e"}},
      {"value with =",
       {"C=a=b"},
       {"==v", "A=0", "B=x", "C=a=b", "Q=2", "Z=1", "a=low", "\xc3\xa9=e"}},
  };
  ScopedEnviron environment(tool);
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchRequest request = probe_request();
    request.add_env_entries(c.entries);
    EXPECT_EQ(section(run(std::move(request)).out, "env"), c.child_environment);
  }
}

TEST_P(LaunchTest, BareNameFoundThroughTheToolsPath) {
  EXPECT_EQ(run(LaunchRequest("true")).wait_status, 0);
}

struct LookupCase {
  const char* name;
  std::string program;
  std::string working_directory;  // empty: none
  std::string path_override;      // empty: none
  int error;                      // 0: the probe runs
};

TEST_P(LaunchTest, ProgramLookup) {
  ProbeDir dir;
  ProbeDir other;
  dir.link_probe("zelvan-probe");
  // Has the same name as the link in the other directory but no execute permission, so it tells a
  // search that goes on after EACCES from one that stops there.
  other.write_file("zelvan-probe", "#!/bin/sh\n", 0644);
  const LookupCase cases[] = {
      {"absolute path", probe_path(), "", "", 0},
      {"relative path from the working directory", "./zelvan-probe", dir.path(), "", 0},
      {"relative path not from the tool's directory", "./zelvan-probe", "", "", ENOENT},
      {"bare name in the overridden PATH", "zelvan-probe", "", dir.path(), 0},
      {"bare name not in the tool's PATH", "zelvan-probe", "", "", ENOENT},
      {"overridden PATH restricts the search", "true", "", dir.path(), ENOENT},
      {"PATH entry relative to the working directory", "zelvan-probe", dir.path(), ".", 0},
      {"search goes past missing entries", "zelvan-probe", "", "/nonexistent:" + dir.path(), 0},
      {"search goes past a non-executable file", "zelvan-probe", "",
       other.path() + ":" + dir.path(), 0},
      {"a non-executable file alone is denied", "zelvan-probe", "", other.path(), EACCES},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchRequest request = probe_request(c.program);
    if (!c.working_directory.empty()) request.set_working_directory(c.working_directory);
    if (!c.path_override.empty()) request.add_env_override("PATH", c.path_override);
    Expected<LaunchedChild> child = launch(std::move(request));
    if (c.error != 0) {
      ASSERT_FALSE(child.ok());
      EXPECT_EQ(child.error(), OsError(c.error));
      continue;
    }
    ASSERT_TRUE(child.ok()) << OsErrorText(child.error());
    const ChildRun probe = finish(std::move(child).value());
    char cwd[PATH_MAX];
    // Without a requested directory the child is expected in the one this process runs in.
    const std::string expected_cwd =
        c.working_directory.empty() ? ::getcwd(cwd, sizeof cwd) : c.working_directory;
    // The child sees the program as it was requested, such as "zelvan-probe", and not the path the
    // search found.
    EXPECT_EQ(section(probe.out, "arg"), std::vector<std::string>{"0 " + c.program});
    EXPECT_EQ(section(probe.out, "cwd"), std::vector<std::string>{expected_cwd});
    EXPECT_EQ(probe.wait_status, 0);
  }
}

TEST_P(LaunchTest, SearchPathOfTheToolsEnvironmentBlock) {
  ProbeDir dir;
  dir.link_probe("zelvan-probe");
  {
    SCOPED_TRACE("PATH unset: the C library's default path, not the working directory");
    ScopedEnviron environment({"HOME=/"});
    EXPECT_EQ(run(LaunchRequest("true")).wait_status, 0);
    // The probe lies in the child's working directory, so ENOENT shows that this directory is not
    // searched when PATH is unset.
    LaunchRequest request = probe_request("zelvan-probe");
    request.set_working_directory(dir.path());
    const Expected<LaunchedChild> child = launch(std::move(request));
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), OsError(ENOENT));
  }
  {
    SCOPED_TRACE("PATH twice: the rebuilt environment keeps the later one and searches it");
    ScopedEnviron environment({"PATH=/nonexistent", "PATH=" + dir.path()});
    LaunchRequest request = probe_request("zelvan-probe");
    // The unrelated override is there to force the rebuild that removes the first PATH entry.
    request.add_env_override("X", "1");
    const ChildRun probe = run(std::move(request));
    EXPECT_EQ(section(probe.out, "env"), (std::vector<std::string>{"PATH=" + dir.path(), "X=1"}));
  }
}

struct FailureCase {
  const char* name;
  std::string program;
  std::string working_directory;  // empty: none
  int error;
};

TEST_P(LaunchTest, FailedLaunchReportsTheErrorAndLeavesNothingBehind) {
  ProbeDir dir;
  const std::string plain = dir.write_file("plain", "data\n", 0644);
  // Executable but in no format the kernel knows. execvp would retry such a file with a shell, so
  // ENOEXEC shows that no such fallback takes place.
  const std::string unknown_format = dir.write_file("unknown", "not a program\n", 0755);
  const FailureCase cases[] = {
      {"missing program", "/nonexistent/zelvan-probe", "", ENOENT},
      {"missing bare name", "zelvan-no-such-program", "", ENOENT},
      {"empty program", "", "", ENOENT},
      {"not executable", plain, "", EACCES},
      {"a directory", dir.path(), "", EACCES},
      {"unknown format is not handed to a shell", unknown_format, "", ENOEXEC},
      {"a file used as a directory", plain + "/x", "", ENOTDIR},
      {"missing working directory", probe_path(), dir / "missing", ENOENT},
      {"working directory is a file", probe_path(), plain, ENOTDIR},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchRequest request = probe_request(c.program);
    // Makes all three streams pipes, so a failed launch has the most descriptors to close again.
    request.set_stdin(StreamMode::pipe());
    if (!c.working_directory.empty()) request.set_working_directory(c.working_directory);
    const Expected<LaunchedChild> child = launch(std::move(request));
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), OsError(c.error));
  }
}

// The soft descriptor limit at which exactly `free_slots` more descriptors can be opened.
rlim_t limit_leaving(int free_slots) {
  // The limit is one above the highest number that may be handed out. With 0 to 3 open and two
  // free slots wanted, 4 and 5 are counted as free and 6 is returned. Descriptors already open
  // above the limit stay usable.
  const std::vector<int> open = open_descriptors();
  int limit = 0;
  for (int free_seen = 0;; ++limit) {
    const bool is_free = std::find(open.begin(), open.end(), limit) == open.end();
    if (is_free && free_seen++ == free_slots) return static_cast<rlim_t>(limit);
  }
}

// Each step that creates a descriptor in turn runs out of them; whatever the launch created
// before that step must be closed again.
TEST_P(LaunchTest, RunningOutOfDescriptorsPartWayLeavesNothingOpen) {
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Three pipes, and on the general way the report channel too.
  const int needed = GetParam() == CreationWay::ForkExec ? 8 : 6;
  // A pipe takes two descriptors, so 0 to 5 free ones make one of the three stream pipes fail, odd
  // counts leaving room for half a pipe. On the ForkExec way, 6 and 7 let the stream pipes through
  // and fail the report channel.
  for (int free_slots = 0; free_slots < needed; ++free_slots) {
    SCOPED_TRACE("free descriptors: " + std::to_string(free_slots));
    LaunchRequest request = probe_request();
    request.set_stdin(StreamMode::pipe());
    rlimit low = saved;
    // Worked out right before the launch, since a descriptor opened in between would use up one of
    // the free slots. The limit is restored before the assertions, because a failing ASSERT
    // returns at once and would leave it lowered.
    low.rlim_cur = limit_leaving(free_slots);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const Expected<LaunchedChild> child = launch(std::move(request));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), OsError(EMFILE));
  }
}

TEST_P(LaunchTest, EmptyProgramText) {
  const Expected<LaunchedChild> child = launch(probe_request(""));
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(OsErrorText(child.error()), "No such file or directory (os error 2)");
}

// An action returns 0 to let the launch go on or an errno value to stop it. Here the first passes,
// the second ends the launch with EPERM, and EINVAL from the third must not show up.
TEST_P(LaunchTest, PreExecActionsRunInOrderAndTheFirstFailureIsReported) {
  LaunchRequest request = probe_request();
  request.add_pre_exec_action([] { return ::setsid() < 0 ? errno : 0; });
  request.add_pre_exec_action([] { return EPERM; });
  request.add_pre_exec_action([] { return EINVAL; });
  const Expected<LaunchedChild> child = launch(std::move(request));
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), OsError(EPERM));
}

TEST_P(LaunchTest, PreExecActionRunsInTheChild) {
  LaunchRequest request = probe_request();
  // A new session makes the child its own process group leader.
  request.add_pre_exec_action([] { return ::setsid() < 0 ? errno : 0; });
  Expected<LaunchedChild> child = launch(std::move(request));
  ASSERT_TRUE(child.ok()) << OsErrorText(child.error());
  // Asked before finish reaps the child, while its pid is still sure to name it.
  EXPECT_EQ(::getsid(child.value().process.pid()), child.value().process.pid());
  EXPECT_EQ(finish(std::move(child).value()).wait_status, 0);
}

// Writes a few stray bytes into the report channel, as a child-side fault would. The channel
// is a close-on-exec pipe the child writes to; the other such pipes are the child's copies of
// its output pipes, where the stray bytes do no harm. Pipes the test itself inherited are left
// alone, and a pipe without a reader cannot end the child.
int garble_report_channel() {
  ::signal(SIGPIPE, SIG_IGN);
  // The action does not know the channel's number, so it tries a range of them; a negative flags
  // value means the number is not open.
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || !(flags & FD_CLOEXEC)) continue;
    const bool writable = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY;
    // The result of the write is dropped on purpose: pipes without a reader are expected among
    // these, and a failed write there does not matter.
    if (writable && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)!::write(fd, "bad", 3);
  }
  // Returning 0 keeps the action from adding a failure of its own, so the stray bytes are what the
  // parent has to deal with.
  return 0;
}

TEST_P(LaunchTest, MalformedReportIsAnInternalFailureAfterTheChildIsReaped) {
  LaunchRequest request = probe_request("/bin/true");
  request.add_pre_exec_action(garble_report_channel);
  // The fixture's check at the end of the test covers the second half of the name: a child left
  // unreaped after the exception would fail it.
  EXPECT_THROW((void)launch(std::move(request)), InternalFailure);
}

}  // namespace
}  // namespace zelvan
