// exec under address-space limits with captures and inputs of hundreds of megabytes: each run is
// held whole or ends as an internal failure that says so. A child that floods random bytes until
// its time limit answers like any other.
#include <gtest/gtest.h>

#include <string>

#include "support/capped_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

constexpr size_t kMiB = 1024 * 1024;
const std::string kReplacement = "\xEF\xBF\xBD";

class LargeCappedExec : public ProcessHygieneWithParam<CappedCase> {};

TEST_P(LargeCappedExec, IsWholeOrAnInternalFailure) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit";
#endif
  EXPECT_EQ(run_capped_exec(GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LargeCappedExec,
    ::testing::Values(CappedCase{"IllFormedBytesUnderAGenerousLimit",
                                 400'000'000,
                                 {"out-fill", "ff", std::to_string(40 * kMiB)},
                                 0,
                                 [] { return repeated(kReplacement, 40 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 true},
                      CappedCase{"IllFormedBytesUnderATightLimit",
                                 200'000'000,
                                 {"out-fill", "ff", std::to_string(40 * kMiB)},
                                 0,
                                 [] { return repeated(kReplacement, 40 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 true},
                      CappedCase{"TextBeyondTheLimit",
                                 200'000'000,
                                 {"out-bytes", std::to_string(300'000'000), "mark", "MARK"},
                                 0,
                                 [] { return alphabet_pattern(300'000'000); },
                                 kOutOfMemoryOnStdout,
                                 false},
                      CappedCase{"OwnInputBeyondTheLimit",
                                 100'000'000,
                                 {"count-stdin"},
                                 200'000'000,
                                 [] { return std::to_string(200'000'000); },
                                 kOutOfMemoryOnInput,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Random bytes as fast as the child can write them, ended by the time limit: the run answers
// (its line is too large to keep, so only the status and standard error are looked at), with
// the time-out's result or, where the limit on memory came first, the report of it.
TEST_F(LargeCappedExec, RandomFloodEndsAtItsTimeLimit) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit";
#endif
  ToolInvocation invocation;
  invocation.argv = {
      "zelvan-proc", "exec",       "--timeout", "1", "--cmd", helper_path("exec_child"),
      "--arg",       "out-random", "--arg",     "-1"};
  invocation.stdout_setup = StreamSetup::Discarded;
  invocation.max_address_space = 1'500'000'000;
  invocation.hang_guard_seconds = 60;
  const ToolRun run = run_tool(invocation);
  ASSERT_FALSE(run.hung);
  if (run.exit_status == 0) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_NE(run.err.find("\n" + kOutOfMemoryOnStdout + "\n"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zelvan::testing
