// The tool where real callers put it: stopped by job control, handed non-blocking
// descriptors, under resource limits, signalled from outside, facing named pipes, zombies,
// descendants that hold its pipes and set-user-id programs. Each row starts the tool in the
// situation that used to make it hang, lose data or die, and checks the sound answer.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helpers/lib/child_io.h"
#include "support/child_run.h"
#include "support/exec_document.h"
#include "support/failure_report.h"
#include "support/json_reader.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A hang guard only: every row answers in well under a second when the tool behaves.
constexpr auto kHangGuard = 20s;

std::vector<std::string> tool_words(std::vector<std::string> args) {
  args.insert(args.begin(), "zelvan-proc");
  return args;
}

// Starts the tool with `args`, in the background so that the test can act on it while it
// runs. Its standard input is `input` (the null device when -1), its standard output and error
// are pipes; `prepare` runs in the tool's process just before the exec (limits, identity,
// descriptor flags). `program` replaces the built tool by a copy of it.
StartedChild start_tool(std::vector<std::string> args, int input = -1,
                        const std::function<void()>& prepare = {},
                        const std::string& program = tool_path()) {
  std::vector<std::string> argv = tool_words(std::move(args));
  std::vector<char*> pointers;
  for (auto& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return start_in_child([&] {
    const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // A tool that dies of a fault signal leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (prepare) prepare();
    ::execv(program.c_str(), pointers.data());
    return 127;
  });
}

// Reads both streams to their end and reaps the tool; kills it when the hang guard passes.
ChildRun finish(StartedChild tool) { return collect_child(std::move(tool), kHangGuard); }

std::string member(const std::string& line, const std::string& key) {
  const auto members = read_result_line(line);
  if (!members) return "<not a result line: " + line.substr(0, 200) + ">";
  const auto found = members->find(key);
  return found == members->end() ? "<absent>" : found->second.text;
}

std::string exec_child() { return helper_path("exec_child"); }

// A copy of `source` in `dir` that any user may run: the build tree may sit where an
// unprivileged user cannot reach it.
std::string runnable_copy(const std::string& source, const std::string& dir) {
  const std::string copy = dir + "/" + std::filesystem::path(source).filename().string();
  std::filesystem::copy_file(source, copy);
  ::chmod(copy.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  return copy;
}

// Waits until the tool has started its child: an exec run under way.
bool wait_for_child_of(pid_t pid) {
  const auto give_up = Clock::now() + kHangGuard;
  while (Clock::now() < give_up) {
    if (!helpers::children_of(pid).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The entries of /proc/PID/task: the process's threads; 0 once it is gone.
size_t task_count(pid_t pid) {
  std::error_code ignored;
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task",
                                                  ignored);
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// Drops to `uid` for good (groups too), as an unprivileged caller would run the tool.
void become_user(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
}

// Processes whose parent is this test: the tool's orphans, adopted as the test's subreaper.
std::vector<pid_t> adopted_children() { return helpers::children_of(::getpid()); }

// Every row runs as the reaper of what the tool leaves behind, and ends with all of it killed
// and reaped, and with no descriptor of its own left open.
class Edges : public ProcessHygieneWithParam<std::pair<const char*, void (*)()>> {
 protected:
  void SetUp() override {
    ProcessHygiene::SetUp();
    // A tool that stops reading its input early must not take the test down.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    for (pid_t child : adopted_children()) ::kill(child, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ProcessHygiene::TearDown();
  }
};

TEST_P(Edges, HoldUp) { GetParam().second(); }

// The limit is wall-clock time: a tool stopped past its limit times out as soon as it is
// continued, not after the time that was left when it stopped.
void stopped_tool_times_out_when_continued() {
  StartedChild tool = start_tool(
      {"exec", "--timeout", "2", "--cmd", exec_child(), "--arg", "sleep", "--arg", "30000"});
  // Stopped once the limit runs.
  ASSERT_TRUE(wait_for_child_of(tool.pid));
  std::this_thread::sleep_for(300ms);
  ::kill(tool.pid, SIGSTOP);
  std::this_thread::sleep_for(2500ms);
  const auto continued = Clock::now();
  ::kill(tool.pid, SIGCONT);
  const ChildRun done = finish(std::move(tool));
  // Counting only running time, the tool would go on for another 1.5 seconds or more.
  EXPECT_LT(Clock::now() - continued, 1200ms);
  EXPECT_TRUE(done.exited_with(0)) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(member(done.out, "stderr"), "Command timed out after 2 seconds\n");
}

// A child that became another user cannot be killed by an unprivileged tool; the tool answers
// the time-out at once and leaves the child running instead of waiting for it forever.
void refused_kill_does_not_hang() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to install a set-user-id helper";
  if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
    GTEST_SKIP() << "set-user-id programs cannot gain privileges here (no_new_privs)";
  const TempDir dir("edges");
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &volume), 0);
  if (volume.f_flag & ST_NOSUID) GTEST_SKIP() << dir.path() << " is on a nosuid file system";
  const std::string helper = runnable_copy(helper_path("become_root"), dir.path());
  ASSERT_EQ(::chown(helper.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(helper.c_str(), 04755), 0);

  StartedChild tool = start_tool(
      {"exec", "--timeout", "0.5", "--cmd", helper}, -1, [] { become_user(65534); },
      runnable_copy(tool_path(), dir.path()));
  const ChildRun done = finish(std::move(tool));
  const std::string child_out = member(done.out, "stdout");
  if (member(done.out, "return_code") == "77") GTEST_SKIP() << "the helper did not become root";
  EXPECT_FALSE(done.hung);
  EXPECT_TRUE(done.exited_with(0)) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(member(done.out, "stderr"), "Command timed out after 0.5 seconds\n");
  // Left running, adopted by this test, which ends it as root.
  const pid_t child = static_cast<pid_t>(std::atoi(child_out.c_str()));
  ASSERT_GT(child, 0) << done.out;
  EXPECT_TRUE(still_running_after(child, 0ms));
}

// spawn answers once its child has ended, although a descendant still holds the input pipe
// open without reading it.
void spawn_delivery_ends_with_the_child() {
  const TempDir dir("edges");
  const std::string pidfile = dir / "descendant";
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  // More than a pipe holds, so the delivery must wait for a reader that never comes.
  std::thread feeder([fd = input[1]] {
    const std::string payload(1 << 20, 'p');
    (void)!::write(fd, payload.data(), payload.size());
    ::close(fd);
  });
  StartedChild tool = start_tool({"spawn", "--stdin-pipe", "--cmd", exec_child(), "--arg",
                                  "background", "--arg", "60000", "--arg", pidfile},
                                 input[0]);
  ::close(input[0]);
  const ChildRun done = finish(std::move(tool));
  feeder.join();
  EXPECT_FALSE(done.hung);
  EXPECT_TRUE(done.exited_with(0)) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(member(done.out, "success"), "true");
  const pid_t descendant = static_cast<pid_t>(std::atoi(file_text(pidfile).c_str()));
  ASSERT_GT(descendant, 0);
  EXPECT_TRUE(still_running_after(descendant, 0ms));
}

// Standard streams whose open files are non-blocking: EAGAIN is a wait, not an end. The input
// arrives in two parts; the 1 MiB result line is read only a second after it is written.
void non_blocking_standard_streams() {
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(input[0], F_SETFL, O_NONBLOCK), 0);
  std::thread feeder([fd = input[1]] {
    (void)!::write(fd, "first,", 6);
    std::this_thread::sleep_for(300ms);
    (void)!::write(fd, "second", 6);
    ::close(fd);
  });
  StartedChild reading = start_tool(
      {"exec", "--stdin-pipe", "--cmd", exec_child(), "--arg", "describe-stdin"}, input[0]);
  ::close(input[0]);
  const ChildRun read_done = finish(std::move(reading));
  feeder.join();
  EXPECT_TRUE(read_done.exited_with(0)) << read_done.err;
  EXPECT_EQ(read_done.err, "");
  EXPECT_EQ(member(read_done.out, "stdout"), "pipe:first,second");

  StartedChild writing =
      start_tool({"exec", "--cmd", exec_child(), "--arg", "out-bytes", "--arg", "1048576"}, -1,
                 [] { ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK); });
  std::this_thread::sleep_for(1s);
  const ChildRun write_done = finish(std::move(writing));
  EXPECT_TRUE(write_done.exited_with(0)) << write_done.err;
  EXPECT_EQ(write_done.err, "");
  EXPECT_EQ(member(write_done.out, "stdout").size(), 1048576u);
}

// A result past the caller's file-size limit is a write failure to report, and the report
// does not call the full file a bug.
void file_size_limit_is_a_write_failure() {
  const TempDir dir("edges");
  const std::string result_file = dir / "result";
  StartedChild tool =
      start_tool({"exec", "--cmd", exec_child(), "--arg", "out-bytes", "--arg", "1000"}, -1,
                 [path = result_file.c_str()] {
                   const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
                   ::dup2(file, 1);
                   ::close(file);
                   const rlimit limit{100, 100};
                   ::setrlimit(RLIMIT_FSIZE, &limit);
                 });
  const ChildRun done = finish(std::move(tool));
  EXPECT_EQ(file_text(result_file).size(), 100u);
  EXPECT_TRUE(done.exited_with(101)) << "wait status " << done.status;
  EXPECT_NE(done.err.find("\nfailed printing to stdout: File too large (os error 27)\n"),
            std::string::npos)
      << done.err;
  EXPECT_TRUE(done.err.ends_with("(os error 27)\n" + kEnvironmentHint)) << done.err;
}

// SIGSEGV and SIGBUS sent by another process end the tool with that signal, as they would a
// process without a stack-overflow guard.
void sent_fault_signals_end_the_tool() {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime handles SIGSEGV and SIGBUS itself";
#endif
  for (const int signal_number : {SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(strsignal(signal_number));
    StartedChild tool =
        start_tool({"exec", "--cmd", exec_child(), "--arg", "sleep", "--arg", "5000"});
    // The guard is in place long before exec starts its child.
    ASSERT_TRUE(wait_for_child_of(tool.pid));
    ::kill(tool.pid, signal_number);
    const auto sent = Clock::now();
    const ChildRun done = finish(std::move(tool));
    EXPECT_TRUE(WIFSIGNALED(done.status) && WTERMSIG(done.status) == signal_number)
        << "wait status " << done.status;
    // Swallowed, the signal would let the tool run on until its child ends.
    EXPECT_LT(Clock::now() - sent, 3s);
  }
}

// Processes of `uid`, from /proc.
std::vector<pid_t> processes_of(uid_t uid) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_uid == uid)
      found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  return found;
}

// exec needs room for its child alone: under a process limit that leaves no more, it answers
// the normal document, and leaves no process of its user behind.
void process_limit_with_room_for_the_child_alone() {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitized tool's and child's leak checkers need a task of their own at exit";
#endif
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run the tool as a user of its own under a process limit";
  // A user id of this test alone, so that the limit counts the tool and its child only.
  constexpr uid_t kUser = 61238;
  ASSERT_EQ(processes_of(kUser), std::vector<pid_t>{});
  const TempDir dir("edges");
  StartedChild tool = start_tool(
      {"exec", "--cmd", runnable_copy(exec_child(), dir.path()), "--arg", "out", "--arg", "out",
       "--arg", "err", "--arg", "err"},
      -1,
      [] {
        become_user(kUser);
        // Room for the tool and its child, none for a third task.
        const rlimit limit{2, 2};
        ::setrlimit(RLIMIT_NPROC, &limit);
      },
      runnable_copy(tool_path(), dir.path()));
  const ChildRun done = finish(std::move(tool));
  EXPECT_FALSE(done.hung);
  EXPECT_TRUE(done.exited_with(0)) << "wait status " << done.status << "\n" << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(with_durations_normalised(done.out), exec_document(0, "err", "out", true));
  EXPECT_EQ(processes_of(kUser), std::vector<pid_t>{});
  EXPECT_EQ(adopted_children(), std::vector<pid_t>{});
}

// exec does its work on one thread: while its child runs, reads its input, writes both
// streams, and when the limit fires, the tool has a single task.
void one_task_throughout() {
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  std::thread feeder([fd = input[1]] {
    const std::string payload(1 << 20, 'p');
    (void)!::write(fd, payload.data(), payload.size());
    ::close(fd);
  });
  StartedChild tool = start_tool(
      {"exec",        "--stdin-pipe", "--timeout", "1.5",   "--cmd",   exec_child(), "--arg",
       "count-stdin", "--arg",        "out-bytes", "--arg", "2000000", "--arg",      "err-bytes",
       "--arg",       "2000000",      "--arg",     "sleep", "--arg",   "30000"},
      input[0]);
  ::close(input[0]);
  const pid_t pid = tool.pid;
  auto answer = std::async(std::launch::async, [&tool] { return finish(std::move(tool)); });
  size_t most_tasks = 0;
  size_t samples_with_child = 0;
  while (answer.wait_for(2ms) != std::future_status::ready) {
    const bool has_child = !helpers::children_of(pid).empty();
    most_tasks = std::max(most_tasks, task_count(pid));
    if (has_child) ++samples_with_child;
  }
  const ChildRun done = answer.get();
  feeder.join();
  EXPECT_TRUE(done.exited_with(0)) << done.err;
  const std::string timed_out = "Command timed out after 1.5 seconds\n";
  EXPECT_EQ(member(done.out, "stderr").substr(0, timed_out.size()), timed_out);
  EXPECT_EQ(member(done.out, "stderr").size(), timed_out.size() + 2000000);
  EXPECT_EQ(member(done.out, "stdout").size(), 7 + 2000000u);
  EXPECT_EQ(member(done.out, "stdout").substr(0, 7), "1048576");
  EXPECT_GT(samples_with_child, 10u);
  EXPECT_EQ(most_tasks, 1u);
}

// A named pipe without a reader as the log fails at once; with a reader it is the log.
void log_fifo_without_reader_is_refused() {
  const TempDir dir("edges");
  const std::string fifo = dir / "log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> spawn = {"spawn", "--log", fifo,    "--cmd", exec_child(),
                                          "--arg", "out",   "--arg", "logged"};
  const ChildRun refused = finish(start_tool(spawn));
  EXPECT_FALSE(refused.hung);
  EXPECT_TRUE(refused.exited_with(0)) << refused.err;
  EXPECT_EQ(refused.err, "");
  EXPECT_EQ(refused.out,
            "{\"error\":\"Failed to open log file: No such device or address (os error 6)\","
            "\"success\":false}\n");

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ChildRun logged = finish(start_tool(spawn));
  EXPECT_TRUE(logged.exited_with(0)) << logged.err;
  EXPECT_EQ(logged.err, "");
  EXPECT_EQ(member(logged.out, "success"), "true");
  ::fcntl(reader, F_SETFL, 0);
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(reader);
  EXPECT_EQ(text, "logged");
}

// A process ended by SIGTERM is `terminated` even while its parent (this test) has not reaped
// it, and the grace is not waited out.
void zombie_counts_as_terminated() {
  const pid_t target = fork_pausing_child();
  ASSERT_GT(target, 0);
  const auto started = Clock::now();
  const ChildRun done =
      finish(start_tool({"kill", "--pid", std::to_string(target), "--grace", "10"}));
  EXPECT_TRUE(done.exited_with(0)) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.out, "{\"method\":\"terminated\",\"pid\":" + std::to_string(target) +
                          ",\"success\":true}\n");
  EXPECT_LT(Clock::now() - started, 5s);
  int status = 0;
  ASSERT_EQ(::waitpid(target, &status, 0), target);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, Edges,
    ::testing::Values(std::pair{"stopped_tool", &stopped_tool_times_out_when_continued},
                      std::pair{"refused_kill", &refused_kill_does_not_hang},
                      std::pair{"spawn_descendant_holds_input",
                                &spawn_delivery_ends_with_the_child},
                      std::pair{"non_blocking_streams", &non_blocking_standard_streams},
                      std::pair{"file_size_limit", &file_size_limit_is_a_write_failure},
                      std::pair{"sent_fault_signals", &sent_fault_signals_end_the_tool},
                      std::pair{"process_limit", &process_limit_with_room_for_the_child_alone},
                      std::pair{"one_task", &one_task_throughout},
                      std::pair{"log_fifo", &log_fifo_without_reader_is_refused},
                      std::pair{"zombie", &zombie_counts_as_terminated}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace zelvan::testing
