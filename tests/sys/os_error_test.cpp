#include "sys/os_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/child_run.h"
#include "support/failure_report.h"
#include "support/process_hygiene.h"
#include "sys/internal_failure.h"

namespace zelvan {
namespace {

TEST(OsErrorText, DescribesErrorNumbersAndFixedMessages) {
  EXPECT_EQ(OsErrorText(OsError(2)), "No such file or directory (os error 2)");
  EXPECT_EQ(OsErrorText(OsError(13)), "Permission denied (os error 13)");
  EXPECT_EQ(OsErrorText(OsError(32)), "Broken pipe (os error 32)");
  EXPECT_EQ(OsErrorText(OsError(10)), "No child processes (os error 10)");
  EXPECT_EQ(OsErrorText(OsError(4242)), "Unknown error 4242 (os error 4242)");
  EXPECT_EQ(OsErrorText(OsError(-1)), "Unknown error -1 (os error -1)");
  EXPECT_EQ(OsErrorText(OsError(std::string("failed to write whole buffer"))),
            "failed to write whole buffer");
  EXPECT_EQ(OsErrorText(OsError(INT32_MIN)), "Unknown error -2147483648 (os error -2147483648)");
}

TEST(FailureText, JoinsTheStepAndTheReason) {
  EXPECT_EQ(failure_text("Failed to spawn", OsError(2)),
            "Failed to spawn: No such file or directory (os error 2)");
  EXPECT_EQ(failure_text("failed printing to stdout",
                         OsError(std::string("failed to write whole buffer"))),
            "failed printing to stdout: failed to write whole buffer");
}

class InternalFailureReport : public testing::ProcessHygiene {};

TEST_F(InternalFailureReport, NamesThreadLocationAndHintsOnlyOnce) {
  const auto where = SourceLocation::current();
  const std::string location = std::string(where.file) + ":" + std::to_string(where.line) + ":" +
                               std::to_string(where.column);
  const std::string first = internal_failure_report("main", 42, where, "boom", true);
  const std::string later = internal_failure_report("<unnamed>", 43, where, "boom", false);
  EXPECT_EQ(later, "\nthread '<unnamed>' (43) panicked at " + location + ":\nboom\n");
  ASSERT_EQ(first.rfind("\nthread 'main' (42) panicked at " + location + ":\nboom\n", 0), 0u);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 4);
  EXPECT_EQ(where.file[0] == '/', false) << "locations are relative to the repository";
  // A bug's hint offers a debugger; a failure of the surroundings names the line above as the
  // reason and says what to do instead, without calling it a bug or offering a debugger.
  const std::string environment =
      internal_failure_report("main", 42, where, "boom", true, FailureCause::Environment);
  EXPECT_NE(first.find("\nnote: this is a bug in zelvan-proc; run the same command under gdb"),
            std::string::npos)
      << first;
  EXPECT_TRUE(environment.ends_with("\nboom\n" + testing::kEnvironmentHint)) << environment;
  EXPECT_EQ(environment.find("bug"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("gdb"), std::string::npos) << environment;
}

// What a forked child running `body` writes on standard error, from the message of the report
// on (the line that names the thread and the location is checked above), and how it ends.
testing::ChildRun report_of_child(const std::function<int()>& body) {
  testing::ChildRun run = testing::run_in_child(body);
  const size_t message = run.err.find(":\n");
  if (message != std::string::npos) run.err.erase(0, message + 2);
  return run;
}

// Out of memory, the report is written and the failure thrown without memory of their own;
// messages longer than the report's fixed area come out whole.
TEST_F(InternalFailureReport, OutOfMemoryAndLongMessagesAreWrittenWhole) {
  const testing::ChildRun oom = report_of_child([] {
    try {
      raise_out_of_memory("holding the child's standard output");
    } catch (const InternalFailure& failure) {
      return failure.message ==
                     "out of memory holding the child's standard output: Cannot allocate memory "
                     "(os error 12)"
                 ? 0
                 : 1;
    }
    return 2;
  });
  EXPECT_TRUE(oom.exited_with(0)) << oom.status;
  EXPECT_EQ(
      oom.err.substr(0, oom.err.find('\n')),
      "out of memory holding the child's standard output: Cannot allocate memory (os error 12)");
  const std::string long_message(5000, 'm');
  const testing::ChildRun long_report = report_of_child([&] {
    write_internal_failure_report(long_message, SourceLocation::current());
    return 0;
  });
  EXPECT_EQ(long_report.err.substr(0, long_report.err.find('\n')), long_message);
}

}  // namespace
}  // namespace zelvan
