#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/child_run.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

// A process of ours that has exited and been reaped, so its id is free (for a while).
pid_t unused_pid() {
  return run_in_child([] { return 0; }).pid;
}

struct StatusCase {
  std::string pid;
  std::string line;
};

class StatusEndToEnd : public ProcessHygiene {};

TEST_F(StatusEndToEnd, AnswersOneLineWithStatusZero) {
  const std::string own = std::to_string(::getpid());
  const std::string gone = std::to_string(unused_pid());
  const StatusCase cases[] = {
      {own, "{\"alive\":true,\"pid\":" + own + "}\n"},
      {gone, "{\"alive\":false,\"pid\":" + gone + "}\n"},
      // 0 probes the tool's own process group, 4294967295 every process it may signal.
      {"0", "{\"alive\":true,\"pid\":0}\n"},
      {"4294967295", "{\"alive\":true,\"pid\":4294967295}\n"},
      {"+7", ::kill(7, 0) == 0 ? "{\"alive\":true,\"pid\":7}\n" : "{\"alive\":false,\"pid\":7}\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool({"status", "--pid", c.pid});
    EXPECT_EQ(run.exit_status, 0) << c.pid;
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(StatusEndToEnd, ZombieStillAnswersTheProbe) {
  // Left unreaped until the tool has answered.
  const pid_t zombie = fork_zombie();
  const ToolRun run = run_tool({"status", "--pid", std::to_string(zombie)});
  ::waitpid(zombie, nullptr, 0);
  EXPECT_EQ(run.out, "{\"alive\":true,\"pid\":" + std::to_string(zombie) + "}\n");
}

}  // namespace
}  // namespace zelvan::testing
