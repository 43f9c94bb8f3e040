// The result schemas in doc/schema/: real lines of every outcome of the four operations must
// validate and hold only keys that their schema describes, lines that break the documents'
// rules must not validate, and a key that a later version adds must not make a line invalid.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "callers/callers_support.h"
#include "support/process_hygiene.h"
#include "support/refused_calls.h"

extern char** environ;

namespace zelvan::testing {
namespace {

// What a line must be: valid and with only described keys (every real line), valid (a line of a
// later version that added a key), or invalid.
enum class Verdict { Known, Valid, Invalid };

struct Line {
  std::string schema;
  Verdict verdict;
  std::string document;  // without its line feed
  // For a real line: a piece that shows it is the outcome it stands for.
  std::string shows = "";
};

std::string answer(const ToolInvocation& invocation) {
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with('\n')) << run.out;
  return run.out.substr(0, run.out.size() - 1);
}

std::string answer(const std::vector<std::string>& args) {
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc"};
  invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
  return answer(invocation);
}

// A child of the test, reaped by a thread as soon as it ends, so that `kill` sees it go.
class WatchedChild {
 public:
  explicit WatchedChild(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, pointers[0], nullptr, nullptr, pointers.data(), environ), 0);
    reaper_ = std::thread([pid = pid_] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    });
  }
  ~WatchedChild() {
    ::kill(pid_, SIGKILL);
    reaper_.join();
  }
  std::string pid() const { return std::to_string(pid_); }

  // Waits until the child ignores `signal`, as /proc/PID/status shows; false if it never does.
  bool ignores(int signal) const {
    const uint64_t bit = uint64_t{1} << (signal - 1);
    for (int tries = 0; tries < 3000; ++tries) {
      for (const std::string& line : lines_of(file_text("/proc/" + pid() + "/status"))) {
        if (line.starts_with("SigIgn:") && (std::stoull(line.substr(7), nullptr, 16) & bit))
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = 0;
  std::thread reaper_;
};

std::vector<Line> exec_lines() {
  // The tool's waits refused, as a system-call filter may refuse them.
  ToolInvocation unwaitable;
  unwaitable.argv = {"zelvan-proc", "exec", "--cmd", "true"};
  unwaitable =
      with_calls_refused_to_the_tool(unwaitable, {{"wait4", "EPERM"}, {"waitid", "EPERM"}});
#ifdef ZELVAN_SANITIZED
  // The leak checker waits for its own task at exit with wait4, which is refused here.
  unwaitable.env = environment_with({"ASAN_OPTIONS=detect_leaks=0"});
#endif
  return {
      {"exec", Verdict::Known, answer({"exec", "--cmd", "echo", "--arg", "hello"}),
       "\"success\":true"},
      {"exec", Verdict::Known,
       answer({"exec", "--cmd", "sh", "--arg", "-c", "--arg", "echo e >&2; exit 3"}),
       "\"return_code\":3,"},
      {"exec", Verdict::Known,
       answer({"exec", "--cmd", "sh", "--arg", "-c", "--arg", "kill -9 $$"}),
       "\"return_code\":-1,\"stderr\":\"\","},
      {"exec", Verdict::Known, answer({"exec", "--cmd", "sleep", "--arg", "5", "--timeout", "0.1"}),
       "\"Command timed out after 0.1 seconds\\n\""},
      {"exec", Verdict::Known, answer({"exec", "--cmd", "no-such-program-here"}),
       "\"Failed to spawn: "},
      {"exec", Verdict::Known, answer(unwaitable), "\"Wait failed: "},
      {"exec", Verdict::Known, answer({"exec", "--cmd", "printf", "--arg", "a\\377\\001b"}),
       "\"a\xef\xbf\xbd\\u0001b\""},
  };
}

std::vector<Line> spawn_lines() {
  return {
      {"spawn", Verdict::Known, answer({"spawn", "--cmd", "true"}), "\"success\":true"},
      {"spawn", Verdict::Known, answer({"spawn", "--cmd", "no-such-program-here"}),
       "\"Failed to spawn: "},
      {"spawn", Verdict::Known, answer({"spawn", "--cmd", "true", "--log", "/no/such/folder/log"}),
       "\"Failed to open log file: "},
  };
}

std::vector<Line> kill_lines() {
  WatchedChild polite({"sleep", "30"});
  WatchedChild stubborn({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
  // The shell must have set its trap before it is asked to end.
  EXPECT_TRUE(stubborn.ignores(SIGTERM));
  return {
      {"kill", Verdict::Known, answer({"kill", "--pid", "2147483647"}), "\"already_dead\""},
      {"kill", Verdict::Known, answer({"kill", "--pid", polite.pid(), "--grace", "5"}),
       "\"terminated\""},
      {"kill", Verdict::Known, answer({"kill", "--pid", stubborn.pid(), "--grace", "0.2"}),
       "\"killed\""},
      {"kill", Verdict::Known, answer({"kill", "--pid", "4294967295"}), "\"Invalid PID: "},
  };
}

std::vector<Line> status_lines() {
  return {
      {"status", Verdict::Known, answer({"status", "--pid", std::to_string(::getpid())}),
       "\"alive\":true"},
      {"status", Verdict::Known, answer({"status", "--pid", "2147483647"}), "\"alive\":false"},
      {"status", Verdict::Known, answer({"status", "--pid", "4294967295"}), "\"pid\":4294967295}"},
  };
}

// Lines that break the documents' rules, each in one way.
const std::vector<Line> kBrokenLines = {
    {"exec", Verdict::Invalid, R"({"duration_ms":1.5,"return_code":0,"stderr":"","stdout":""})"},
    {"exec", Verdict::Invalid,
     R"({"duration_ms":"1.5","return_code":0,"stderr":"","stdout":"","success":true})"},
    {"exec", Verdict::Invalid,
     R"({"duration_ms":1.5,"return_code":0.0,"stderr":"","stdout":"","success":true})"},
    {"exec", Verdict::Invalid,
     R"({"duration_ms":1.5,"return_code":256,"stderr":"","stdout":"","success":false})"},
    {"exec", Verdict::Invalid,
     R"({"duration_ms":1.5,"return_code":1,"stderr":"","stdout":"","success":true})"},
    {"exec", Verdict::Invalid,
     R"({"duration_ms":1.5,"return_code":0,"stderr":"","stdout":"","success":false})"},
    {"spawn", Verdict::Invalid, R"({"success":true})"},
    {"spawn", Verdict::Invalid, R"({"error":"x","pid":5,"success":false})"},
    {"spawn", Verdict::Invalid, R"({"pid":0,"success":true})"},
    {"kill", Verdict::Invalid, R"({"method":"killed","pid":5,"success":false})"},
    {"kill", Verdict::Invalid, R"({"error":"x","method":"killed","pid":5,"success":true})"},
    {"kill", Verdict::Invalid, R"({"method":"gone","pid":5,"success":true})"},
    {"kill", Verdict::Invalid, R"({"method":"killed","success":true})"},
    {"status", Verdict::Invalid, R"({"alive":1,"pid":5})"},
    {"status", Verdict::Invalid, R"({"alive":true,"pid":-1})"},
    {"status", Verdict::Invalid, R"({"alive":true,"pid":4294967296})"},
};

// Lines of a later version that added a key: every schema lets them through.
const std::vector<Line> kLinesWithAddedKeys = {
    {"exec", Verdict::Valid,
     R"({"duration_ms":1.5,"pid":1,"return_code":0,"stderr":"","stdout":"","success":true})"},
    {"spawn", Verdict::Valid, R"({"pid":5,"started_at":1.5,"success":true})"},
    {"kill", Verdict::Valid, R"({"method":"killed","pid":5,"signals":2,"success":true})"},
    {"status", Verdict::Valid, R"({"alive":true,"pid":5,"state":"S"})"},
};

std::string verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::Known:
      return "known";
    case Verdict::Valid:
      return "valid";
    case Verdict::Invalid:
      break;
  }
  return "invalid";
}

class ResultSchemas : public ProcessHygiene {};

TEST_F(ResultSchemas, EveryOutcomeValidatesAndBrokenDocumentsDoNot) {
  ZELVAN_REQUIRE_PROGRAM(python, "python3", "python3");
  std::vector<Line> lines;
  for (auto more : {exec_lines(), spawn_lines(), kill_lines(), status_lines(), kBrokenLines,
                    kLinesWithAddedKeys})
    lines.insert(lines.end(), more.begin(), more.end());

  for (const Line& line : lines) {
    if (line.shows.empty()) continue;
    EXPECT_NE(line.document.find(line.shows), std::string::npos)
        << line.document << " does not show " << line.shows;
  }

  ToolInvocation check;
  check.program = python;
  check.argv = {"python3", kSourceDir + "/tests/callers/schema_check.py",
                kSourceDir + "/doc/schema"};
  for (const Line& line : lines)
    check.stdin_data +=
        line.schema + "\t" + verdict_word(line.verdict) + "\t" + line.document + "\n";
  const ToolRun run = run_tool(check);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// The ways a schema file's text departs from the one layout the four share: two spaces of
// indentation for every bracket still open at the start of the line (a line that closes one
// counts it closed), no blank at the end of a line, one line feed at the end of the file.
std::vector<std::string> layout_faults(const std::string& text) {
  std::vector<std::string> faults;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  int line_number = 0;
  for (const std::string& line : lines_of(text)) {
    ++line_number;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    const size_t indent = line.find_first_not_of(' ');
    const bool closes = indent != std::string::npos && (line[indent] == '}' || line[indent] == ']');
    const size_t expected = 2 * static_cast<size_t>(std::max(0, depth - (closes ? 1 : 0)));
    if (indent != expected) faults.push_back(where + "indented by " + std::to_string(indent));
    if (!line.empty() && line.back() == ' ') faults.push_back(where + "a blank at its end");
    for (const char c : line) {
      if (in_string) {
        in_string = escaped || c != '"';
        escaped = !escaped && c == '\\';
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
      }
    }
  }
  if (!text.ends_with("}\n")) faults.push_back("the file does not end in \"}\" and a line feed");
  return faults;
}

TEST(SchemaFiles, ShareOneLayout) {
  for (const std::string name : {"exec", "spawn", "kill", "status"}) {
    const std::string path = kSourceDir + "/doc/schema/" + name + ".schema.json";
    EXPECT_EQ(layout_faults(file_text(path)), std::vector<std::string>{}) << path;
  }
  // The check finds what it is for: a member indented unlike its neighbours.
  EXPECT_EQ(layout_faults("{\n  \"a\": \"{[\\\"\",\n    \"b\": [1,\n    2]\n}\n"),
            (std::vector<std::string>{"line 3: indented by 4"}));
}

}  // namespace
}  // namespace zelvan::testing
