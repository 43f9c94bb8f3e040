// Every system call the tool makes, refused in turn: each operation must still end at once with
// its normal answer or a clear failure, never with lost input or output, an ignored limit or a
// signal to a process that is not its target.
//
// The calls come from a trace of a plain run of each scenario, kept per architecture in
// refusal_matrix/ARCH.calls; TracedCalls checks a fresh trace against it, so that a call the
// tool starts to make cannot stay outside the matrix. The refusals reach the tool alone (the
// programs it starts make every call as usual), so a cell shows how the tool copes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/lib/child_io.h"
#include "support/child_run.h"
#include "support/exec_document.h"
#include "support/json_reader.h"
#include "support/process_hygiene.h"
#include "support/refused_calls.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

using namespace std::chrono_literals;
using CallSet = std::set<std::string>;

// ---------------------------------------------------------------------------------------------
// The scenarios: one canonical run of each operation.

enum class Scenario {
  ExecLimit,     // input larger than a pipe, output on both streams, a limit that fires
  ExecStalled,   // the same, with a child that never reads its input: the limit still fires
  ExecNormal,    // a child that writes to both streams and exits, leaving a descendant that
                 // holds both for 30 s: the answer does not wait for it
  SpawnInput,    // a payload larger than a pipe from the tool's own input, read by the child
  SpawnText,     // a payload larger than a pipe from the command line, read by the child
  KillRunning,   // a target that ends on SIGTERM and is reaped by its own parent at once
  KillZombie,    // a target that has exited and is not reaped
  KillUnreaped,  // a target that ends on SIGTERM and whose parent does not reap it
  Status,        // a running target
};

constexpr Scenario kScenarios[] = {
    Scenario::ExecLimit,  Scenario::ExecStalled,  Scenario::ExecNormal,
    Scenario::SpawnInput, Scenario::SpawnText,    Scenario::KillRunning,
    Scenario::KillZombie, Scenario::KillUnreaped, Scenario::Status};

std::string name_of(Scenario scenario) {
  switch (scenario) {
    case Scenario::ExecLimit:
      return "exec_limit";
    case Scenario::ExecStalled:
      return "exec_stalled";
    case Scenario::ExecNormal:
      return "exec_normal";
    case Scenario::SpawnInput:
      return "spawn_input";
    case Scenario::SpawnText:
      return "spawn_text";
    case Scenario::KillRunning:
      return "kill_running";
    case Scenario::KillZombie:
      return "kill_zombie";
    case Scenario::KillUnreaped:
      return "kill_unreaped";
    case Scenario::Status:
      return "status";
  }
  return "?";
}

void PrintTo(Scenario scenario, std::ostream* out) { *out << name_of(scenario); }

// Input given on the command line: more than a pipe holds, as much as one word may carry.
constexpr size_t kTextInputBytes = 100000;
// spawn's input, through its own standard input.
constexpr size_t kSpawnInputBytes = 1000000;
// A grace that a target ending on SIGTERM never reaches: "killed" means the end went unseen.
const std::string kGrace = "5";
// Far below the 30 s the exec child sleeps: a limit that vanished shows as a hang.
constexpr int kHangGuardSeconds = 12;

// How a cell's tool run is started: plainly, under strace, or under refusals.
using Wrap = std::function<ToolInvocation(ToolInvocation)>;

// A process that notes on a pipe every catchable signal it receives: nothing may reach it.
struct Bystander {
  pid_t pid = -1;
  int marks = -1;
};

int bystander_marks = -1;

void note_signal(int signal) {
  const char mark = static_cast<char>(signal);
  (void)!::write(bystander_marks, &mark, 1);
}

Bystander start_bystander() {
  int marks[2];
  int ready[2];
  if (::pipe2(marks, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) std::abort();
  const pid_t pid =
      start_in_child([&] {
        bystander_marks = marks[1];
        for (const int signal : {SIGTERM, SIGCONT, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGQUIT}) {
          struct sigaction action {};
          action.sa_handler = note_signal;
          ::sigaction(signal, &action, nullptr);
        }
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
        return 0;
      }).pid;
  ::close(marks[1]);
  ::close(ready[1]);
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return {pid, marks[0]};
}

// "" when the bystander is running and received nothing, else what happened to it.
std::string bystander_state(const Bystander& bystander) {
  char mark;
  if (::read(bystander.marks, &mark, 1) == 1)
    return "a bystander received signal " + std::to_string(mark);
  if (::waitpid(bystander.pid, nullptr, WNOHANG) != 0) return "a bystander ended";
  return "";
}

// A target whose parent reaps it at once: the parent exits with the signal that ended it.
struct ReapedTarget {
  pid_t parent = -1;
  pid_t target = -1;
};

ReapedTarget start_reaped_target() {
  int ids[2];
  if (::pipe2(ids, O_CLOEXEC) != 0) std::abort();
  const pid_t parent = start_in_child([&] {
                         const pid_t target = fork_pausing_child();
                         (void)!::write(ids[1], &target, sizeof target);
                         const int status = reap(target);
                         return WIFSIGNALED(status) ? WTERMSIG(status) : 100;
                       }).pid;
  ::close(ids[1]);
  pid_t target = -1;
  (void)!::read(ids[0], &target, sizeof target);
  ::close(ids[0]);
  return {parent, target};
}

// Kills and reaps every child of this process, those adopted as a subreaper included.
void end_all_children() {
  for (;;) {
    for (const pid_t child : helpers::children_of(::getpid())) ::kill(child, SIGKILL);
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

// The wait status of `pid` if it ends within `wait`; -1 otherwise.
int status_within(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

std::string describe_run(const ToolRun& run) {
  std::string text = "status " + std::to_string(run.exit_status);
  if (run.signal != 0) text += ", signal " + std::to_string(run.signal);
  if (run.hung) text += ", hung (killed after " + std::to_string(kHangGuardSeconds) + " s)";
  return text + ", stdout '" + run.out + "', stderr '" + run.err + "'";
}

// What is left of a run that did not give the normal answer: "" when it is a clear failure
// (a document that says it failed, its reason in `message_key`, or an internal failure with its
// report, which cannot be written when `write` is refused), else what it is.
std::string clear_failure_or_why_not(const ToolRun& run, const std::string& message_key,
                                     bool write_refused) {
  if (run.hung) return "hung: " + describe_run(run);
  if (run.exit_status == 101) {
    if (!run.out.empty()) return "status 101 with a result line: " + describe_run(run);
    if (run.err.empty() && !write_refused) return "status 101 without a report";
    return "";
  }
  if (run.exit_status != 0)
    return "neither an answer nor an internal failure: " + describe_run(run);
  if (!run.err.empty()) return "an answer with text on stderr: " + describe_run(run);
  const auto members = read_result_line(run.out);
  if (!members) return "not a result line: " + describe_run(run);
  const auto success = members->find("success");
  const auto message = members->find(message_key);
  if (success == members->end() || success->second.text != "false")
    return "a wrong answer: " + describe_run(run);
  if (message == members->end() || message->second.text.empty())
    return "a failure without its reason: " + describe_run(run);
  return "";
}

// Runs `scenario` once, with the tool started through `wrap`, and returns "" when it ended as a
// cell may end, else what went wrong. Runs in a process of its own, as the subreaper of what the
// tool leaves behind; `refused` names the call refused (for the report's stream), if any.
std::string run_scenario(Scenario scenario, const Wrap& wrap, const std::string& refused) {
  const bool write_refused = refused == "write" || refused == "writev";
  const Bystander bystander = start_bystander();
  ToolInvocation invocation;
  invocation.hang_guard_seconds = kHangGuardSeconds;
  invocation.argv = {"zelvan-proc"};
  auto add = [&invocation](std::initializer_list<std::string> words) {
    invocation.argv.insert(invocation.argv.end(), words);
  };
  auto with_bystander = [&bystander](std::string found) {
    const std::string state = bystander_state(bystander);
    if (!state.empty()) found += (found.empty() ? "" : "; ") + state;
    return found;
  };

  switch (scenario) {
    case Scenario::ExecLimit:
    case Scenario::ExecStalled:
    case Scenario::ExecNormal: {
      const bool limit = scenario != Scenario::ExecNormal;
      const bool reads = scenario == Scenario::ExecLimit;
      const TempDir dir("matrix");
      add({"exec", "--cmd", helper_path("exec_child")});
      if (limit) add({"--stdin", std::string(kTextInputBytes, 'i'), "--timeout", "0.5"});
      if (reads) add({"--arg", "count-stdin"});
      add({"--arg", "out", "--arg", " out", "--arg", "err", "--arg", "err"});
      if (limit) add({"--arg", "sleep", "--arg", "30000"});
      if (!limit) add({"--arg", "background", "--arg", "30000", "--arg", dir / "holder"});
      const ToolRun run = run_tool(wrap(invocation));
      if (refusal_unsupported(run)) return "unsupported: " + run.err;
      const std::string out = (reads ? std::to_string(kTextInputBytes) : "") + " out";
      const std::string expected =
          limit ? exec_document(-1, "Command timed out after 0.5 seconds\\nerr", out, false)
                : exec_document(0, "err", out, true);
      if (run.exit_status == 0 && run.err.empty() && with_durations_normalised(run.out) == expected)
        return with_bystander("");
      const auto members = read_result_line(run.out);
      // A failure of exec is one that captured nothing and says why: not a timed-out answer
      // with part of the input or output.
      if (members && members->count("stdout") && !members->at("stdout").text.empty())
        return with_bystander("output or input lost: " + describe_run(run));
      if (members && members->count("stderr") &&
          members->at("stderr").text.rfind("Command timed out", 0) == 0)
        return with_bystander("output or input lost: " + describe_run(run));
      return with_bystander(clear_failure_or_why_not(run, "stderr", write_refused));
    }
    case Scenario::SpawnInput:
    case Scenario::SpawnText: {
      const TempDir dir("matrix");
      const std::string log = dir / "log";
      const bool own_input = scenario == Scenario::SpawnInput;
      const size_t bytes = own_input ? kSpawnInputBytes : kTextInputBytes;
      add({"spawn", "--log", log, "--cmd", helper_path("exec_child"), "--arg", "count-stdin"});
      if (own_input) {
        add({"--stdin-pipe"});
        invocation.stdin_data = std::string(bytes, 'i');
      } else {
        add({"--stdin", std::string(bytes, 'i')});
      }
      const ToolRun run = run_tool(wrap(invocation));
      if (refusal_unsupported(run)) return "unsupported: " + run.err;
      const auto members = read_result_line(run.out);
      if (run.exit_status == 0 && run.err.empty() && members && members->count("pid") &&
          members->at("success").text == "true") {
        const pid_t child = std::atoi(members->at("pid").text.c_str());
        const int status = status_within(child, std::chrono::seconds(kHangGuardSeconds));
        if (status == -1) return with_bystander("the spawned child did not end: " + run.out);
        const std::string count = file_text(log);
        if (count != std::to_string(bytes))
          return with_bystander("input lost: the child read " + count + "; " + describe_run(run));
        return with_bystander("");
      }
      return with_bystander(clear_failure_or_why_not(run, "error", write_refused));
    }
    case Scenario::KillRunning:
    case Scenario::KillZombie:
    case Scenario::KillUnreaped:
    case Scenario::Status: {
      ReapedTarget reaped;
      pid_t target = -1;
      if (scenario == Scenario::KillRunning) {
        reaped = start_reaped_target();
        target = reaped.target;
      } else if (scenario == Scenario::KillZombie) {
        target = fork_zombie(7);
      } else {
        target = fork_pausing_child();
      }
      const std::string id = std::to_string(target);
      if (scenario == Scenario::Status)
        add({"status", "--pid", id});
      else
        add({"kill", "--pid", id, "--grace", kGrace});
      const ToolRun run = run_tool(wrap(invocation));
      if (refusal_unsupported(run)) return "unsupported: " + run.err;
      if (scenario == Scenario::Status) {
        if (run.exit_status == 0 && run.out == "{\"alive\":true,\"pid\":" + id + "}\n" &&
            run.err.empty()) {
          if (status_within(target, 0ms) != -1) return with_bystander("status ended its target");
          return with_bystander("");
        }
        if (run.exit_status == 101) return with_bystander(clear_failure_or_why_not(run, "", true));
        // The answer is the signal-0 probe's, by contract: a refused probe is a process that is
        // not alive, as for a process of another user.
        if (refused == "kill" && run.exit_status == 0 &&
            run.out == "{\"alive\":false,\"pid\":" + id + "}\n")
          return with_bystander("");
        return with_bystander("a wrong answer: " + describe_run(run));
      }
      auto answered = [&run, &id](const std::string& method) {
        return run.exit_status == 0 && run.err.empty() &&
               run.out == "{\"method\":\"" + method + "\",\"pid\":" + id + ",\"success\":true}\n";
      };
      // kill's first look is the signal-0 probe, by contract: with kill(2) refused the target is
      // one the caller may not signal, which is answered already_dead with nothing sent.
      if (refused == "kill" && scenario != Scenario::KillZombie && answered("already_dead")) {
        const pid_t watched = scenario == Scenario::KillRunning ? reaped.parent : target;
        if (::waitpid(watched, nullptr, WNOHANG) != 0)
          return with_bystander("answered already_dead, but the target was signalled");
        return with_bystander("");
      }
      const bool normal =
          answered(scenario == Scenario::KillZombie ? "already_dead" : "terminated");
      const int ended = scenario == Scenario::KillRunning
                            ? status_within(reaped.parent, 2000ms)
                            : status_within(target, normal ? 2000ms : 0ms);
      if (normal) {
        if (scenario == Scenario::KillRunning &&
            !(WIFEXITED(ended) && WEXITSTATUS(ended) == SIGTERM))
          return with_bystander("answered terminated, but the target did not end on SIGTERM");
        if (scenario == Scenario::KillUnreaped &&
            !(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM))
          return with_bystander("answered terminated, but the target did not end on SIGTERM");
        return with_bystander("");
      }
      return with_bystander(clear_failure_or_why_not(run, "error", write_refused));
    }
  }
  return "unknown scenario";
}

// Runs `scenario` in a child process of its own (a subreaper that ends and reaps all it adopted)
// and starts it; the verdict comes on the child's standard output.
StartedChild start_scenario(Scenario scenario, Wrap wrap, std::string refused) {
  return start_in_child([scenario, wrap = std::move(wrap), refused = std::move(refused)] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string verdict;
    try {
      verdict = run_scenario(scenario, wrap, refused);
    } catch (const std::exception& failure) {
      verdict = std::string("the test's own failure: ") + failure.what();
    }
    end_all_children();
    (void)helpers::write_all(STDOUT_FILENO, verdict);
    if (verdict.rfind("unsupported: ", 0) == 0) return 77;
    return verdict.empty() ? 0 : 1;
  });
}

// ---------------------------------------------------------------------------------------------
// The traced calls.

#if defined(__x86_64__)
const std::string kArchitecture = "x86_64";
#elif defined(__aarch64__)
const std::string kArchitecture = "aarch64";
#else
const std::string kArchitecture = "";
#endif

std::string calls_file() {
  return std::string(ZELVAN_SOURCE_DIR) + "/tests/heavy/refusal_matrix/" + kArchitecture + ".calls";
}

// Calls that a run makes or not depending on timing: a futex only when a thread waits for
// another, a restart only when a signal interrupts a sleep, a yield or a sleep only when a look
// comes before the event it waits for. A fresh trace may show them unlisted; when listed, they
// are refused like the others. (Other such calls, like the look at the child while exec's input
// pipe is full, are listed: the file is written from several traces of each scenario.)
const CallSet kTimingDependent = {"futex", "restart_syscall", "nanosleep", "clock_nanosleep",
                                  "sched_yield"};

// The traced calls of each scenario, as listed in the file; empty when there is none.
std::map<std::string, CallSet> read_calls_file(const std::string& path) {
  std::map<std::string, CallSet> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream names(line.substr(colon + 1));
    CallSet& set = calls[line.substr(0, colon)];
    for (std::string name; names >> name;) set.insert(name);
  }
  return calls;
}

// The calls made by the tool's own tasks in an `strace -f` output: the first process and its
// threads, and the children it forks up to and including their execve; not what the programs it
// starts do, nor the execve that started the tool itself.
CallSet tool_calls_in_trace(const std::string& trace) {
  struct Line {
    pid_t pid;
    std::string text;
  };
  std::vector<Line> lines;
  std::istringstream in(trace);
  for (std::string text; std::getline(in, text);) {
    const size_t space = text.find(' ');
    if (space == std::string::npos) continue;
    // The id is padded when it is shorter than others.
    const size_t call = text.find_first_not_of(' ', space);
    if (call == std::string::npos) continue;
    lines.push_back({std::atoi(text.substr(0, space).c_str()), text.substr(call)});
  }
  if (lines.empty()) return {};
  auto call_name = [](const std::string& text) -> std::string {
    if (text.rfind("<... ", 0) == 0) return text.substr(5, text.find(' ', 5) - 5);
    const size_t paren = text.find('(');
    if (paren == std::string::npos || text[0] == '-' || text[0] == '+') return "";
    return text.substr(0, paren);
  };
  auto result_of = [](const std::string& text) -> long {
    // strace pads a resumed call's result: ")      = 0".
    const size_t equals = text.rfind(" = ");
    if (equals == std::string::npos) return -1;
    return std::atol(text.c_str() + equals + 3);
  };
  const std::set<std::string> forks = {"clone", "clone3", "fork", "vfork"};
  // Who started whom: a child's lines may come before its parent's call has returned.
  std::map<pid_t, pid_t> parent_of;
  for (const Line& line : lines) {
    if (forks.count(call_name(line.text)) && line.text.find("<unfinished") == std::string::npos) {
      const long child = result_of(line.text);
      if (child > 0) parent_of[static_cast<pid_t>(child)] = line.pid;
    }
  }
  const pid_t tool = lines.front().pid;
  std::set<pid_t> seen;
  std::set<pid_t> foreign;
  CallSet calls;
  bool tool_started = false;
  for (const Line& line : lines) {
    if (seen.insert(line.pid).second && parent_of.count(line.pid) &&
        foreign.count(parent_of[line.pid]))
      foreign.insert(line.pid);
    const std::string name = call_name(line.text);
    if (name.empty() || foreign.count(line.pid)) continue;
    const bool is_start = line.pid == tool && !tool_started && name == "execve";
    const bool resumed = line.text.rfind("<... ", 0) == 0;
    if (name == "execve" && line.text.find("<unfinished") == std::string::npos &&
        result_of(line.text) == 0) {
      if (line.pid == tool && !tool_started) {
        tool_started = true;
        continue;
      }
      foreign.insert(line.pid);
    }
    if (!is_start && !resumed) calls.insert(name);
  }
  return calls;
}

std::string joined(const CallSet& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// The calls left out of the matrix, with the reason: refusing them shows nothing of the tool.
const std::map<std::string, std::string> kNeverRefused = {
    {"exit_group", "with it refused a process cannot end, so no answer can be had; no system does"},
    {"exit", "with it refused a thread cannot end; no system refuses it"},
    {"restart_syscall",
     "the kernel's own way of resuming an interrupted sleep, which no program calls of itself"},
    {"arch_prctl",
     "the C library sets up thread-local storage with it before main, and stops with status 127 "
     "and its own message when that fails"},
    {"mprotect",
     "the C library makes the relocated data read-only with it before main, and stops with "
     "status 127 and its own message when that fails"},
    {"futex",
     "the C library's thread functions abort (\"The futex facility returned an unexpected error "
     "code\") when it fails; made only when a thread waits for another"},
};

// ---------------------------------------------------------------------------------------------

class RefusalMatrix : public ProcessHygiene {
 protected:
  void SetUp() override {
    ProcessHygiene::SetUp();
#ifdef ZELVAN_SANITIZED
    GTEST_SKIP() << "a sanitizer runtime makes system calls of its own in the tool";
#endif
    if (kArchitecture.empty()) GTEST_SKIP() << "no seccomp architecture is known for this build";
    // The calls and their names differ between architectures: each list is traced on its own.
    if (::access(calls_file().c_str(), R_OK) != 0 &&
        std::getenv("ZELVAN_UPDATE_TRACED_CALLS") == nullptr)
      GTEST_SKIP() << "the calls were traced on other architectures only; no " << calls_file()
                   << " (ZELVAN_UPDATE_TRACED_CALLS=1 writes it from a trace on this one)";
  }
};

// The tool's calls in a traced plain run of each scenario are all listed in the file; each
// traced run must itself pass as a cell does.
TEST_F(RefusalMatrix, TracedCallsAreAllListed) {
  const std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const TempDir dir("trace");
  const bool update = std::getenv("ZELVAN_UPDATE_TRACED_CALLS") != nullptr;
  std::map<std::string, CallSet> traced;
  for (int round = 0; round < (update ? 5 : 1); ++round) {
    for (const Scenario scenario : kScenarios) {
      const std::string file = dir / name_of(scenario);
      const Wrap under_strace = [strace, file](ToolInvocation invocation) {
        // The programs the tool starts are left untraced from their execve on: a descendant that
        // outlives the tool must not hold strace.
        std::vector<std::string> argv{strace, "-f", "--detach-on=execve", "-qq", "-o",
                                      file,   "--", tool_path()};
        argv.insert(argv.end(), invocation.argv.begin() + 1, invocation.argv.end());
        invocation.argv = std::move(argv);
        invocation.program = strace;
        return invocation;
      };
      const ChildRun cell = collect_child(start_scenario(scenario, under_strace, ""), 120s);
      const std::string trace = file_text(file);
      if (trace.empty()) GTEST_SKIP() << "strace cannot trace here: " << cell.out;
      EXPECT_TRUE(cell.exited_with(0)) << name_of(scenario) << " under strace: " << cell.out;
      traced[name_of(scenario)].merge(tool_calls_in_trace(trace));
    }
  }
  if (update) {
    std::ofstream out(calls_file());
    out << "# The system calls zelvan-proc makes in each scenario of the refusal matrix\n"
           "# (tests/heavy/refusal_matrix_test.cpp), from strace -f of five plain runs on "
        << kArchitecture
        << ".\n# Written by: ZELVAN_UPDATE_TRACED_CALLS=1 build/tests/test_heavy "
           "--gtest_filter='RefusalMatrix.TracedCalls*'\n";
    // A call that comes and goes with timing and is never refused would only make the file
    // change from one writing to the next.
    for (const auto& [scenario, names] : traced) {
      CallSet kept;
      for (const std::string& name : names)
        if (!kTimingDependent.count(name) || !kNeverRefused.count(name)) kept.insert(name);
      out << scenario << ": " << joined(kept) << "\n";
    }
    ASSERT_TRUE(out.good()) << "cannot write " << calls_file();
  }
  const std::map<std::string, CallSet> listed = read_calls_file(calls_file());
  ASSERT_FALSE(listed.empty()) << "no call list at " << calls_file()
                               << "; write it with ZELVAN_UPDATE_TRACED_CALLS=1";
  for (const auto& [scenario, names] : traced) {
    const auto entry = listed.find(scenario);
    const CallSet known = entry == listed.end() ? CallSet{} : entry->second;
    CallSet unlisted;
    for (const std::string& name : names)
      if (!known.count(name) && !kTimingDependent.count(name)) unlisted.insert(name);
    EXPECT_TRUE(unlisted.empty())
        << scenario << " makes calls that are not listed: " << joined(unlisted) << "; add them to "
        << calls_file() << " (ZELVAN_UPDATE_TRACED_CALLS=1 rewrites it from a fresh trace)";
  }
}

// The cells of one scenario: each listed call refused with EPERM, ENOSYS, EACCES and EIO (a
// filter or a tracer may answer with any number, not only the two usual ones). Every cell
// must end within its hang guard with the normal answer or a clear failure (run_scenario says
// what each scenario checks). clone3 refused with EPERM is among them: exec then answers
// "Failed to spawn: ..." or stops with the "failed to spawn thread" report, both clear failures,
// as documented; that a runtime must let clone3 through or answer ENOSYS is for exec to work.
class RefusalCells : public RefusalMatrix, public ::testing::WithParamInterface<Scenario> {};

TEST_P(RefusalCells, EndWithTheAnswerOrAClearFailure) {
  const Scenario scenario = GetParam();
  const std::map<std::string, CallSet> listed = read_calls_file(calls_file());
  const auto entry = listed.find(name_of(scenario));
  ASSERT_NE(entry, listed.end()) << "no calls of " << name_of(scenario) << " in " << calls_file();
  // ZELVAN_MATRIX_CALL=NAME runs the cells of one call only, when looking into one.
  const char* only = std::getenv("ZELVAN_MATRIX_CALL");
  std::vector<RefusedCall> cells;
  for (const std::string& call : entry->second) {
    if (kNeverRefused.count(call) || (only != nullptr && call != only)) continue;
    for (const char* error : {"EPERM", "ENOSYS", "EACCES", "EIO"}) cells.push_back({call, error});
  }
  // A few cells at a time: most of a cell's time is spent waiting on its processes.
  constexpr size_t kAtOnce = 4;
  std::vector<std::string> failures;
  std::string unsupported;
  for (size_t first = 0; first < cells.size(); first += kAtOnce) {
    std::vector<std::pair<const RefusedCall*, StartedChild>> running;
    for (size_t at = first; at < std::min(cells.size(), first + kAtOnce); ++at) {
      const RefusedCall& cell = cells[at];
      const Wrap refusing = [cell](ToolInvocation invocation) {
        return with_calls_refused_to_the_tool(std::move(invocation), {cell});
      };
      running.emplace_back(&cell, start_scenario(scenario, refusing, cell.call));
    }
    for (auto& [cell, child] : running) {
      const ChildRun run = collect_child(std::move(child), 60s);
      if (run.exited_with(77))
        unsupported = run.out;
      else if (!run.exited_with(0))
        failures.push_back(cell->call + "=" + cell->error + ": " +
                           (run.hung ? "the cell hung" : run.out));
    }
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RefusalCells, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace zelvan::testing
