#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/refused_calls.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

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

}  // namespace
}  // namespace zelvan::testing
