// exec under an address-space limit (`ulimit -v`): captured output, and the tool's own input, are
// either held whole or the run ends as an internal failure that says so. Never a cut or empty
// capture reported as the child's output, never a child killed by a broken pipe, never an abort.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/capped_run.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

constexpr size_t kMiB = 1024 * 1024;
const std::string kReplacement = "\xEF\xBF\xBD";

struct CappedCase {
  const char* name;
  size_t address_space;
  // exec_child's actions; "MARK" stands for a file the child creates once it has written all.
  std::vector<std::string> child;
  size_t stdin_bytes;              // fed to the tool with --stdin-pipe when not 0
  // What the document holds when the run comes out whole; made only then, being large.
  std::function<std::string()> stdout_body;
  std::string report;              // the message when it does not
  bool must_be_whole;              // the limit leaves room enough for the whole capture
};

std::string repeated(const std::string& unit, size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// exec_child's "abc...z" pattern.
std::string alphabet_pattern(size_t size) {
  std::string text(size, 'a');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class CappedExec : public ::testing::TestWithParam<CappedCase> {};

TEST_P(CappedExec, IsWholeOrAnInternalFailure) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit";
#endif
  const CappedCase& c = GetParam();
  char directory[] = "/tmp/zelvan-capped-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string mark = std::string(directory) + "/written";
  bool marks = false;
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "exec", "--cmd", helper_path("exec_child")};
  for (const std::string& word : c.child) {
    marks = marks || word == "MARK";
    invocation.argv.insert(invocation.argv.end(), {"--arg", word == "MARK" ? mark : word});
  }
  if (c.stdin_bytes > 0) {
    invocation.argv.push_back("--stdin-pipe");
    invocation.stdin_data.assign(c.stdin_bytes, 'i');
  }
  invocation.max_address_space = c.address_space;
  const ToolRun run = run_tool(invocation);
  const std::string line = run.exit_status == 0 ? exec_line_after_duration(c.stdout_body()) : "";
  EXPECT_EQ(exact_or_reported(run, line, c.report), "");
  if (c.must_be_whole) {
    EXPECT_EQ(run.exit_status, 0);
  }
  // A reader that can hold no more still drains its pipe: the child writes to its end.
  if (marks) {
    EXPECT_EQ(::unlink(mark.c_str()), 0) << "the child did not get to write everything";
  }
  ::rmdir(directory);
}

void PrintTo(const CappedCase& c, std::ostream* out) { *out << c.name; }

const std::string kOutOfMemoryOnStdout =
    "out of memory holding the child's standard output: Cannot allocate memory (os error 12)";
const std::string kOutOfMemoryOnInput =
    "out of memory holding the tool's standard input: Cannot allocate memory (os error 12)";

// A capture costs its own size whatever the bytes are: 16 MiB of ill-formed bytes fit in a
// 48 MB address space, though their text is three times as long. Text beyond the limit, and an
// input beyond it, end as reported failures.
INSTANTIATE_TEST_SUITE_P(
    Limits, CappedExec,
    ::testing::Values(
        CappedCase{"IllFormedBytesFitAsTheirOwnSize", 48'000'000, {"out-fill", "ff", std::to_string(16 * kMiB)},
                   0, [] { return repeated(kReplacement, 16 * kMiB); }, kOutOfMemoryOnStdout, true},
        CappedCase{"TextBeyondTheLimit", 48'000'000, {"out-bytes", std::to_string(64 * kMiB), "mark", "MARK"}, 0,
                   [] { return alphabet_pattern(64 * kMiB); }, kOutOfMemoryOnStdout, false},
        CappedCase{"IllFormedBytesBeyondTheLimit", 48'000'000, {"out-fill", "80", std::to_string(64 * kMiB), "mark", "MARK"},
                   0, [] { return repeated(kReplacement, 64 * kMiB); }, kOutOfMemoryOnStdout, false},
        CappedCase{"OwnInputBeyondTheLimit", 48'000'000, {"count-stdin"}, 64 * kMiB,
                   [] { return std::to_string(64 * kMiB); }, kOutOfMemoryOnInput, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvan::testing
