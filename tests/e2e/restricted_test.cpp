#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helpers/lib/child_io.h"
#include "support/exec_document.h"
#include "support/failure_report.h"
#include "support/freezable_group.h"
#include "support/process_hygiene.h"
#include "support/refused_calls.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

using namespace std::chrono_literals;

// The helper that refuses system calls must really refuse them, or every row run under it
// would pass without showing anything: status asks kill(2) about our own id, which is alive.
TEST(RefusedCallsHelper, RefusesTheNamedCallAndPassesTheOthers) {
  const std::string self = std::to_string(::getpid());
  const ToolRun open =
      run_tool(tool_with_refused_calls({{"socketpair", "EPERM"}}, {"status", "--pid", self}));
  if (refusal_unsupported(open)) GTEST_SKIP() << open.err;
  EXPECT_EQ(open.out, "{\"alive\":true,\"pid\":" + self + "}\n");

  const ToolRun refused =
      run_tool(tool_with_refused_calls({{"kill", "ESRCH"}}, {"status", "--pid", self}));
  EXPECT_EQ(refused.out, "{\"alive\":false,\"pid\":" + self + "}\n");
}

TEST(RefusedCallsHelper, RejectsUnknownNames) {
  for (const RefusedCall& call :
       std::vector<RefusedCall>{{"no_such_call", "EPERM"}, {"socketpair", "ENOTANERROR"}}) {
    const ToolRun run = run_tool(tool_with_refused_calls({call}, {"status", "--pid", "1"}));
    EXPECT_EQ(run.exit_status, 2) << call.call << "=" << call.error;
    EXPECT_EQ(run.out, "");
  }
}

// The answer with its duration written as "D" and a spawned child's id as "N".
std::string answer_shape(const std::string& out) {
  static const std::regex pid("\"pid\":[0-9]+");
  return std::regex_replace(with_durations_normalised(out), pid, "\"pid\":N");
}

// The errors a filter or a tracer may refuse a call with, besides the usual EPERM and ENOSYS.
const char* const kOtherRefusals[] = {"EACCES", "EINVAL", "EFAULT", "EAGAIN",
                                      "ENOMEM", "EBADF",  "EIO"};

// Every row runs as the reaper of what the tool leaves behind (a background holder of the
// output, a spawned child), and ends with all of it killed and reaped.
class Restricted : public ProcessHygiene {
 protected:
  void SetUp() override {
    ProcessHygiene::SetUp();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    for (pid_t child : helpers::children_of(::getpid())) ::kill(child, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ProcessHygiene::TearDown();
  }
};

std::string describe_refusals(const std::vector<RefusedCall>& refused) {
  std::string text;
  for (const RefusedCall& call : refused) text += call.call + "=" + call.error + " ";
  return text;
}

// The processor time of the children this process has reaped so far.
using ProcessorTime = std::chrono::microseconds;
ProcessorTime children_processor_time() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto of = [](const timeval& time) {
    return ProcessorTime(static_cast<int64_t>(time.tv_sec) * 1'000'000 + time.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// The test's own standard input replaced, for a tool that inherits it, by a non-blocking pipe
// that stays empty for `delay`, then carries `text` and ends. finish() puts the test's own
// input back.
class SlowNonBlockingInput {
 public:
  SlowNonBlockingInput(std::string text, std::chrono::milliseconds delay) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
    saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    writer_ = std::thread([write_end = ends[1], text = std::move(text), delay] {
      std::this_thread::sleep_for(delay);
      helpers::write_all(write_end, text);
      ::close(write_end);
    });
  }
  ~SlowNonBlockingInput() { finish(); }
  void finish() {
    if (writer_.joinable()) writer_.join();
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }

 private:
  int saved_ = -1;
  std::thread writer_;
};

struct RestrictedRow {
  std::vector<RefusedCall> refused;
  std::vector<std::string> args;
  std::string expected;  // the answer's shape (answer_shape)
};

// The child's environment with its search path given explicitly, which makes exec start the
// child through fork and its own exec instead of posix_spawnp.
std::vector<std::string> through_fork(std::vector<std::string> args) {
  const char* path = std::getenv("PATH");
  args.push_back("--env");
  args.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  return args;
}

const std::string kSpawned = "{\"pid\":N,\"success\":true}\n";
const std::string kSaidHi = exec_document(0, "", "hi\\n", true);
const std::string kTimedOut =
    exec_document(-1, "Command timed out after 0.3 seconds\\n", "", false);

std::vector<RestrictedRow> restricted_rows() {
  std::vector<RestrictedRow> rows;
  // No AF_UNIX: the launch report is a pipe.
  for (const char* call : {"socketpair", "socket"}) {
    const std::vector<RefusedCall> refused{{call, "EAFNOSUPPORT"}};
    rows.push_back({refused, {"spawn", "--cmd", "true"}, kSpawned});
    rows.push_back({refused, {"exec", "--cmd", "echo", "--arg", "hi"}, kSaidHi});
    rows.push_back({refused, through_fork({"exec", "--cmd", "echo", "--arg", "hi"}), kSaidHi});
    rows.push_back(
        {refused, {"exec", "--timeout", "0.3", "--cmd", "sleep", "--arg", "30"}, kTimedOut});
  }
  // Without eventfd the drain grace still starts when the child ends: a background process
  // holding the output pipe for 30 s does not hold the answer.
  rows.push_back({{{"eventfd2", "ENOSYS"}},
                  {"exec", "--cmd", "sh", "--arg", "-c", "--arg", "sleep 30 & echo hi"},
                  kSaidHi});
  // Whatever the channel and clock calls that exec does not make do, the limit holds.
  for (const char* call : {"sendto", "recvfrom", "timerfd_create", "timerfd_settime"}) {
    rows.push_back({{{call, "EPERM"}},
                    {"exec", "--timeout", "0.3", "--cmd", "sleep", "--arg", "30"},
                    kTimedOut});
  }
  // Without any wait the limit still holds and the output is still read, by looking again
  // every poll interval.
  rows.push_back({{{kPollCall, "EPERM"}, {"ppoll", "EPERM"}},
                  {"exec", "--timeout", "1", "--cmd", "sh", "--arg", "-c", "--arg",
                   "sleep 0.1; echo late; sleep 30"},
                  exec_document(-1, "Command timed out after 1 seconds\\n", "late\\n", false)});
  // The time-out kill of exec's own unreaped child, with and without pidfds.
  for (const RefusedCall& call : std::vector<RefusedCall>{{"pidfd_send_signal", "EPERM"},
                                                          {"pidfd_send_signal", "ENOSYS"},
                                                          {"pidfd_open", "ENOSYS"},
                                                          {"pidfd_open", "EPERM"}}) {
    rows.push_back(
        {{call}, {"exec", "--timeout", "0.3", "--cmd", "sleep", "--arg", "30"}, kTimedOut});
  }
  // Every way to wait refused: the wait sleeps instead, and the limit and the output hold.
  rows.push_back({{{kPollCall, "EPERM"}, {"ppoll", "EPERM"}, {"pselect6", "EPERM"}},
                  {"exec", "--timeout", "1", "--cmd", "sh", "--arg", "-c", "--arg",
                   "sleep 0.1; echo late; sleep 30"},
                  exec_document(-1, "Command timed out after 1 seconds\\n", "late\\n", false)});
  // Without fcntl the tool's ends of the pipes are still non-blocking, as they are made so: a
  // background holder of the output does not hold the answer past the drain bound, and a
  // child that does not read an input larger than its pipe does not hold it past the limit.
  for (const char* error : {"EPERM", "ENOSYS"}) {
    const std::vector<RefusedCall> refused{{"fcntl", error}};
    rows.push_back(
        {refused, {"exec", "--cmd", "sh", "--arg", "-c", "--arg", "sleep 30 & echo hi"}, kSaidHi});
    rows.push_back({refused,
                    {"exec", "--timeout", "0.5", "--stdin", std::string(100'000, 'i'), "--cmd",
                     "sleep", "--arg", "30"},
                    exec_document(-1, "Command timed out after 0.5 seconds\\n", "", false)});
  }
  // clone3 answered with ENOSYS, as current container runtimes do: the C library falls back.
  rows.push_back({{{"clone3", "ENOSYS"}}, {"exec", "--cmd", "echo", "--arg", "hi"}, kSaidHi});
  rows.push_back(
      {{{"clone3", "ENOSYS"}}, through_fork({"exec", "--cmd", "echo", "--arg", "hi"}), kSaidHi});
  return rows;
}

std::string describe(const RestrictedRow& row) {
  std::string text;
  for (const RefusedCall& call : row.refused) text += call.call + "=" + call.error + " ";
  for (const std::string& arg : row.args) text += arg + " ";
  return text;
}

// Each row answers at once with what the calls' refusal leaves possible; the hang guard is far
// below the 30 s the children would run, so a limit that vanished or a grace that never started
// shows as a hang.
TEST_F(Restricted, OperationsWorkWithoutTheRefusedCalls) {
  for (const RestrictedRow& row : restricted_rows()) {
    ToolInvocation invocation = tool_with_refused_calls(row.refused, row.args);
    invocation.hang_guard_seconds = 10;
    const ToolRun run = run_tool(invocation);
    if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
    EXPECT_FALSE(run.hung) << describe(row);
    EXPECT_EQ(run.exit_status, 0) << describe(row) << run.err;
    EXPECT_EQ(answer_shape(run.out), row.expected) << describe(row);
  }
}

// One loop carries the input and both outputs whatever the wait can use (poll, ppoll, select, a
// sleep, with or without a pidfd): a child that writes 1 MiB to each stream before it reads a
// 1 MiB payload, and one that reads all of its input before it writes, complete with every
// byte, with a limit and without one.
TEST_F(Restricted, InputAndBothOutputsCompleteWhateverTheWaitCanUse) {
  constexpr size_t kSize = 1 << 20;
  const std::string size = std::to_string(kSize);
  // What exec_child's out-bytes and err-bytes write: "abc...z" over and over.
  std::string written(kSize, ' ');
  for (size_t i = 0; i < kSize; ++i) written[i] = static_cast<char>('a' + i % 26);
  const std::vector<std::string> writes = {"--arg", "out-bytes", "--arg", size,
                                           "--arg", "err-bytes", "--arg", size};
  const std::vector<std::string> reads = {"--arg", "count-stdin"};
  const std::vector<std::vector<RefusedCall>> refusals = {
      {},
      {{kPollCall, "EPERM"}},
      {{kPollCall, "EPERM"}, {"ppoll", "ENOSYS"}},
      {{kPollCall, "EPERM"}, {"ppoll", "EPERM"}, {"pselect6", "EPERM"}},
      {{"pidfd_open", "ENOSYS"}},
      // Refused to the tool alone (its child must still start): the tool's ends of the pipes
      // block, since neither fcntl nor ioctl can make them non-blocking, nor can /proc give a
      // new open file of the child's end.
      {{"fcntl", "EPERM"}, {"ioctl", "EPERM"}, {"openat", "EPERM"}},
  };
  for (const std::vector<RefusedCall>& refused : refusals) {
    const bool tool_alone = refused.size() == 3;
#ifdef ZELVAN_SANITIZED
    // The sanitizer runtime is a shared library, whose loading needs openat.
    if (tool_alone) continue;
#endif
    for (const bool writes_first : {true, false}) {
      for (const char* limit : {"120", "inf"}) {
        std::vector<std::string> args = {"exec", "--stdin-pipe", "--timeout",
                                         limit,  "--cmd",        helper_path("exec_child")};
        for (const auto& part :
             writes_first ? std::vector{writes, reads} : std::vector{reads, writes})
          args.insert(args.end(), part.begin(), part.end());
        ToolInvocation invocation;
        invocation.argv = {"zelvan-proc"};
        invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
        invocation = tool_alone ? with_calls_refused_to_the_tool(invocation, refused)
                                : tool_with_refused_calls(refused, args);
        invocation.stdin_data = std::string(kSize, 'p');
        invocation.hang_guard_seconds = 60;
        const ToolRun run = run_tool(invocation);
        if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
        const std::string context = describe_refusals(refused) +
                                    (writes_first ? "writes first" : "reads first") + ", limit " +
                                    limit;
        EXPECT_FALSE(run.hung) << context;
        EXPECT_EQ(run.exit_status, 0) << context << run.err;
        const std::string out = writes_first ? written + size : size + written;
        EXPECT_TRUE(with_durations_normalised(run.out) == exec_document(0, written, out, true))
            << context << ": " << run.out.substr(0, 300);
      }
    }
  }
}

// Refused to the tool alone, a call still works in the programs the tool starts: the tool's own
// probe fails, while its child ends itself with kill(2).
TEST_F(Restricted, CallsRefusedToTheToolAloneStillWorkInItsChildren) {
  const std::vector<RefusedCall> refused{{"kill", "EPERM"}};
  const std::string self = std::to_string(::getpid());
  ToolInvocation probe;
  probe.argv = {"zelvan-proc", "status", "--pid", self};
  const ToolRun run = run_tool(with_calls_refused_to_the_tool(probe, refused));
  if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.out, "{\"alive\":false,\"pid\":" + self + "}\n");

  ToolInvocation exec;
  exec.argv = {"zelvan-proc", "exec",   "--cmd", helper_path("exec_child"),
               "--arg",       "signal", "--arg", std::to_string(SIGTERM)};
  const ToolRun ended = run_tool(with_calls_refused_to_the_tool(exec, refused));
  EXPECT_EQ(with_durations_normalised(ended.out), exec_document(-1, "", "", false)) << ended.err;
}

// With waitid refused (with pidfds and without), a look at whether the child has ended fails;
// the input is still delivered whole, to a child that reads it late, by exec and by spawn.
TEST_F(Restricted, AWholePayloadReachesTheChildWhenWaitidIsRefused) {
  const std::string payload = std::string(1'000'000, 'p');
  const std::string child = helper_path("exec_child");
  TempDir folder("restricted-payload");
  for (const char* error : {"EPERM", "ENOSYS"}) {
    for (const std::vector<RefusedCall>& refused :
         {std::vector<RefusedCall>{{"waitid", error}},
          std::vector<RefusedCall>{{"waitid", error}, {"pidfd_open", error}}}) {
      ToolInvocation exec =
          tool_with_refused_calls(refused, {"exec", "--stdin-pipe", "--cmd", child, "--arg",
                                            "sleep", "--arg", "100", "--arg", "count-stdin"});
      exec.stdin_data = payload;
      exec.hang_guard_seconds = 20;
      const ToolRun exec_run = run_tool(exec);
      if (refusal_unsupported(exec_run)) GTEST_SKIP() << exec_run.err;
      EXPECT_FALSE(exec_run.hung);
      EXPECT_EQ(with_durations_normalised(exec_run.out), exec_document(0, "", "1000000", true))
          << describe_refusals(refused);

      const std::string log = folder / (std::string("spawn-") + error);
      ToolInvocation spawn = tool_with_refused_calls(
          refused, {"spawn", "--stdin-pipe", "--log", log, "--cmd", child, "--arg", "sleep",
                    "--arg", "100", "--arg", "count-stdin"});
      spawn.stdin_data = payload;
      spawn.hang_guard_seconds = 20;
      const ToolRun spawn_run = run_tool(spawn);
      EXPECT_FALSE(spawn_run.hung);
      EXPECT_EQ(answer_shape(spawn_run.out), kSpawned) << describe_refusals(refused);
      // The spawned child, orphaned to this test, writes its count once its input has ended.
      for (pid_t spawned : helpers::children_of(::getpid())) {
        if (!still_running_after(spawned, std::chrono::milliseconds(20000))) continue;
        ADD_FAILURE() << "the spawned child did not end";
        ::kill(spawned, SIGKILL);
      }
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      EXPECT_EQ(file_text(log), "1000000") << describe_refusals(refused);
    }
  }
}

// With fcntl refused to the tool, whatever the error, spawn's log is still made blocking and
// copied for the second stream (through ioctl and dup3): both streams reach it in the order
// written, and the log's own descriptors do not reach the child. With ioctl refused too, a
// regular file, whose writes the flag does not change, is still taken.
TEST_F(Restricted, ALogTakesBothStreamsWhenFcntlIsRefused) {
  TempDir folder("restricted-log");
  std::vector<std::vector<RefusedCall>> cases;
  for (const char* error : {"EPERM", "ENOSYS"}) cases.push_back({{"fcntl", error}});
  for (const char* error : kOtherRefusals) cases.push_back({{"fcntl", error}});
  for (const char* error : {"EPERM", "ENOSYS"})
    cases.push_back({{"fcntl", error}, {"ioctl", error}});
  for (const std::vector<RefusedCall>& refused : cases) {
    const std::string context = describe_refusals(refused);
    const std::string log =
        folder / ("log-" + std::to_string(refused.size()) + refused.front().error);
    ToolInvocation spawn;
    spawn.argv = {"zelvan-proc", "spawn", "--log", log, "--cmd", helper_path("spawn_child"),
                  "--arg",       "both"};
    const ToolRun run = run_tool(with_calls_refused_to_the_tool(spawn, refused));
    if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
    EXPECT_EQ(answer_shape(run.out), kSpawned) << context << run.err;
    for (pid_t spawned : helpers::children_of(::getpid())) {
      if (!still_running_after(spawned, std::chrono::milliseconds(20000))) continue;
      ADD_FAILURE() << "the spawned child did not end";
      ::kill(spawned, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_EQ(file_text(log), "out 1\nerr 1\nout 2\nfds 0 1 2\n") << context;
  }
}

// With poll refused (and with every way to wait refused), the tool waits for its own
// non-blocking standard input without spinning: its processor time stays far below the time
// the input takes to come.
TEST_F(Restricted, WaitingForANonBlockingOwnInputDoesNotSpin) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime's start and its checks on each call take processor time "
                  "of the order of the bound";
#endif
  for (const std::vector<RefusedCall>& refused :
       {std::vector<RefusedCall>{{kPollCall, "EPERM"}},
        std::vector<RefusedCall>{{kPollCall, "ENOSYS"}},
        std::vector<RefusedCall>{
            {kPollCall, "EPERM"}, {"ppoll", "EPERM"}, {"pselect6", "EPERM"}}}) {
    SlowNonBlockingInput input("slow input", std::chrono::milliseconds(1500));
    ToolInvocation invocation = tool_with_refused_calls(
        refused,
        {"exec", "--stdin-pipe", "--cmd", helper_path("exec_child"), "--arg", "count-stdin"});
    invocation.stdin_setup = StreamSetup::Inherit;
    invocation.hang_guard_seconds = 20;
    const ProcessorTime before = children_processor_time();
    const ToolRun run = run_tool(invocation);
    const ProcessorTime used = children_processor_time() - before;
    input.finish();
    if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(with_durations_normalised(run.out), exec_document(0, "", "10", true))
        << describe_refusals(refused);
    // A spin takes a good part of the 1.5 s, even on a loaded machine.
    EXPECT_LT(used, std::chrono::milliseconds(150))
        << describe_refusals(refused) << used.count() << " us of processor time";
  }
}

// With getpid refused, an internal failure's report still names the main thread.
TEST_F(Restricted, AReportNamesTheMainThreadWhereGetpidIsRefused) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime calls getpid itself";
#endif
  for (const char* error : {"EPERM", "ENOSYS"}) {
    ToolInvocation invocation;
    invocation.argv = {"zelvan-proc", "status", "--pid", "1"};
    invocation.stdout_setup = StreamSetup::DeadReader;
    const ToolRun run = run_tool(with_calls_refused_to_the_tool(invocation, {{"getpid", error}}));
    if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.exit_status, 101) << error;
    const std::regex report("\nthread 'main' \\(" + std::to_string(run.pid) +
                            "\\) panicked at src/entry/result_output\\.cpp:[0-9]+:[0-9]+:\n"
                            "failed printing to stdout: Broken pipe \\(os error 32\\)\n" +
                            regex_quoted(kEnvironmentHint));
    EXPECT_TRUE(std::regex_match(run.err, report)) << error << ": " << run.err;
  }
}

// With close, close_range and dup3 all refused to the tool, it has no way to drop its copies of a
// child's ends, and a run that went on would wait for ever for an end of file. Each operation
// that starts a child says so with status 101 instead, once that child is killed and reaped.
TEST_F(Restricted, NoWayToCloseADescriptorIsReportedWithStatus101) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime is a shared library, whose loading needs close";
#endif
  // As regular expressions, like error_text.
  const std::string stream_copy = "failed to close the tool's copy of a child's stream: ";
  const std::string report_channel =
      "failed to close the child's end of the launch report channel: ";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"exec", "--stdin", "hi", "--cmd", "cat"}, stream_copy},
      {{"exec", "--cmd", "sleep", "--arg", "30"}, stream_copy},
      {through_fork({"exec", "--cmd", "echo", "--arg", "hi"}), report_channel},
      {{"spawn", "--cmd", "sleep", "--arg", "30"}, report_channel},
  };
  for (const char* error : {"EPERM", "ENOSYS"}) {
    const std::string error_text = std::string(error) == "EPERM"
                                       ? "Operation not permitted \\(os error 1\\)"
                                       : "Function not implemented \\(os error 38\\)";
    const std::vector<RefusedCall> refused{
        {"close", error}, {"close_range", error}, {"dup3", error}};
    for (const auto& row : rows) {
      ToolInvocation invocation;
      invocation.argv = {"zelvan-proc"};
      invocation.argv.insert(invocation.argv.end(), row.args.begin(), row.args.end());
      invocation.hang_guard_seconds = 10;
      const ToolRun run = run_tool(with_calls_refused_to_the_tool(invocation, refused));
      if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
      const std::string context = describe_refusals(refused) + row.args.front();
      EXPECT_FALSE(run.hung) << context;
      EXPECT_EQ(run.exit_status, 101) << context;
      EXPECT_EQ(run.out, "") << context;
      // The whole report; the surroundings, not the tool, are at fault, so the last line says what
      // to do.
      const std::regex report("\nthread 'main' \\(" + std::to_string(run.pid) +
                              "\\) panicked at src/launch/launch\\.cpp:[0-9]+:[0-9]+:\n" +
                              row.message + error_text + "\n" + regex_quoted(kEnvironmentHint));
      EXPECT_TRUE(std::regex_match(run.err, report)) << context << ": " << run.err;
      // The filter's supervisor, orphaned to this test, ends with the tool; a child the tool
      // left behind would sleep on.
      for (pid_t left : helpers::children_of(::getpid())) {
        if (!still_running_after(left, std::chrono::milliseconds(5000))) continue;
        ADD_FAILURE() << context << ": a child was left";
        ::kill(left, SIGKILL);
      }
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  }
}

// By the error that refuses close to the tool.
class RestrictedClose : public Restricted, public ::testing::WithParamInterface<const char*> {};

// Whatever error close is refused with, the tool finds the descriptor still open and drops it
// another way: the child's input ends, the limit's kill ends the output, and a spawned child
// reads the whole input, each within the hang guard.
TEST_P(RestrictedClose, EveryPipeStillEnds) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime is a shared library, whose loading needs close";
#endif
  const std::vector<RefusedCall> refused{{"close", GetParam()}};
  const std::string child = helper_path("exec_child");
  const std::string input(100'000, 'i');
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {{"exec", "--stdin", input, "--cmd", child, "--arg", "count-stdin"},
       exec_document(0, "", "100000", true)},
      {{"exec", "--timeout", "0.3", "--cmd", child, "--arg", "out", "--arg", "in", "--arg", "sleep",
        "--arg", "30000"},
       exec_document(-1, "Command timed out after 0.3 seconds\\n", "in", false)},
  };
  for (const auto& row : rows) {
    ToolInvocation invocation;
    invocation.argv = {"zelvan-proc"};
    invocation.argv.insert(invocation.argv.end(), row.args.begin(), row.args.end());
    invocation.hang_guard_seconds = 10;
    const ToolRun run = run_tool(with_calls_refused_to_the_tool(invocation, refused));
    if (refusal_unsupported(run)) GTEST_SKIP() << run.err;
    EXPECT_FALSE(run.hung) << row.args.front();
    EXPECT_EQ(run.exit_status, 0) << row.args.front() << ": " << run.err;
    EXPECT_EQ(with_durations_normalised(run.out), row.expected);
  }

  const TempDir folder("restricted-close");
  const std::string log = folder / "log";
  ToolInvocation spawn;
  spawn.argv = {"zelvan-proc", "spawn", "--stdin", input,   "--log",
                log,           "--cmd", child,     "--arg", "count-stdin"};
  spawn.hang_guard_seconds = 10;
  const ToolRun run = run_tool(with_calls_refused_to_the_tool(spawn, refused));
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(answer_shape(run.out), kSpawned) << run.err;
  // The spawned child, orphaned to this test, writes its count once its input has ended.
  for (pid_t spawned : helpers::children_of(::getpid())) {
    if (!still_running_after(spawned, std::chrono::milliseconds(10000))) continue;
    ADD_FAILURE() << "the spawned child did not end";
    ::kill(spawned, SIGKILL);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  EXPECT_EQ(file_text(log), "100000");
}

INSTANTIATE_TEST_SUITE_P(Errors, RestrictedClose, ::testing::ValuesIn(kOtherRefusals),
                         [](const auto& info) { return std::string(info.param); });

// A child that cannot die at once (frozen) does not hold the answer past the limit: exec
// answers timed out, with what was captured, while the child is still frozen.
TEST_F(Restricted, AFrozenChildDoesNotHoldTheAnswerPastTheLimit) {
  std::string why_not;
  std::optional<FreezableGroup> group = FreezableGroup::make(why_not);
  if (!group) GTEST_SKIP() << why_not;
  // The child moves itself into the group, then sleeps; the test freezes it there.
  const std::string script = "echo $$ > " + group->procs_file() + " && echo in && exec sleep 30";
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "exec",  "--timeout", "1",     "--cmd",
                     "sh",          "--arg", "-c",        "--arg", script};
  invocation.hang_guard_seconds = 60;
  auto answer = std::async(std::launch::async, [invocation] { return run_tool(invocation); });
  // A child that cannot join the group (a read-only hierarchy, say) ends at once.
  while (!group->has_members()) {
    if (answer.wait_for(10ms) == std::future_status::ready)
      GTEST_SKIP() << "the child could not join the group: " << answer.get().out;
  }
  ASSERT_TRUE(group->freeze());
  for (int i = 0; i < 500 && !group->frozen(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(group->frozen());

  // The limit is 1 s; the kill's wait and the drain grace add half a second at most.
  const bool answered_while_frozen = answer.wait_for(8s) == std::future_status::ready;
  const bool still_frozen = group->frozen();
  group->thaw();
  const ToolRun run = answer.get();
  EXPECT_TRUE(answered_while_frozen) << "answered only once the child was thawed";
  EXPECT_TRUE(still_frozen);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(with_durations_normalised(run.out),
            exec_document(-1, "Command timed out after 1 seconds\\n", "in\\n", false));
  // TearDown reaps the thawed child, which ends of its pending SIGKILL; the group goes after.
  for (pid_t child : helpers::children_of(::getpid())) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

}  // namespace
}  // namespace zelvan::testing
