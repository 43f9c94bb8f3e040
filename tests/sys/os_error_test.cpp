#include "sys/os_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "sys/internal_failure.h"
#include "sys/unique_fd.h"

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
}

TEST(InternalFailureReport, NamesThreadLocationAndHintsOnlyOnce) {
  const auto where = SourceLocation::current();
  const std::string location =
      std::string(where.file) + ":" + std::to_string(where.line) + ":" +
      std::to_string(where.column);
  const std::string first = internal_failure_report("main", 42, where, "boom", true);
  const std::string later = internal_failure_report("<unnamed>", 43, where, "boom", false);
  EXPECT_EQ(later, "\nthread '<unnamed>' (43) panicked at " + location + ":\nboom\n");
  ASSERT_EQ(first.rfind("\nthread 'main' (42) panicked at " + location + ":\nboom\n", 0), 0u);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 4);
  EXPECT_EQ(where.file[0] == '/', false) << "locations are relative to the repository";
  // A failure of the surroundings keeps the backtrace hint but is not called a bug.
  const std::string environment =
      internal_failure_report("main", 42, where, "boom", true, FailureCause::Environment);
  EXPECT_NE(first.find("bug"), std::string::npos);
  EXPECT_EQ(environment.find("bug"), std::string::npos) << environment;
  EXPECT_NE(environment.find("backtrace"), std::string::npos) << environment;
}

TEST(UniqueFd, ClosesOnDestructionAndMovesOwnership) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  UniqueFd released(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = released.release();
  EXPECT_FALSE(released.valid());
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);
  UniqueFd(kept).reset();
  EXPECT_EQ(::fcntl(kept, F_GETFD), -1);
}

}  // namespace
}  // namespace zelvan
