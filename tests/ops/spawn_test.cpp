#include "ops/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "result/render.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zelvan {
namespace {

using testing::file_text;

// In-process runs: the spawned child is this test's own child, so it is reaped here. What is
// checked is what the tool itself holds afterwards: nothing.
class SpawnInProcess : public testing::ProcessHygiene {
 protected:
  void SetUp() override {
    // As in the tool: a child that is gone before its payload arrives must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    ProcessHygiene::SetUp();
  }

  const testing::TempDir dir_{"spawn"};
  const std::string log_ = dir_ / "child.log";
};

// The pid of a launched document, or -1.
pid_t launched_pid(const std::string& document) {
  pid_t pid = -1;
  if (std::sscanf(document.c_str(), R"({"pid":%d,"success":true})", &pid) != 1) return -1;
  return document == R"({"pid":)" + std::to_string(pid) + R"(,"success":true})" ? pid : -1;
}

TEST_F(SpawnInProcess, LetsGoOfTheLogAndThePayloadPipe) {
  Spawn request;
  request.cmd = testing::helper_path("spawn_child");
  request.args = {"stdin"};
  request.log = log_;
  request.stdin = "payload";
  const pid_t pid = launched_pid(render(run_spawn(std::move(request))));
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file_text(log_), "pipe:payload");
}

TEST_F(SpawnInProcess, DropsThePayloadOfAChildThatDoesNotRead) {
  Spawn request;
  request.cmd = testing::helper_path("spawn_child");
  request.args = {"both"};
  request.stdin = std::string(1 << 20, 'x');
  const pid_t pid = launched_pid(render(run_spawn(std::move(request))));
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
}

struct FailureCase {
  const char* name;
  const char* cmd;
  const char* log;  // relative to the test's folder
  const char* document;

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class SpawnFailure : public SpawnInProcess, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SpawnFailure, KeepsNothingOpen) {
  Spawn request;
  request.cmd = GetParam().cmd;
  request.log = dir_ / GetParam().log;
  request.stdin = "payload";
  EXPECT_EQ(render(run_spawn(std::move(request))), GetParam().document);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnFailure,
    ::testing::Values(
        FailureCase{
            "log_in_missing_folder", "true", "missing/child.log",
            R"j({"error":"Failed to open log file: No such file or directory (os error 2)","success":false})j"},
        FailureCase{
            "missing_program", "/nonexistent/program", "child.log",
            R"j({"error":"Failed to spawn: No such file or directory (os error 2)","success":false})j"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lowest descriptor number that is free.
int lowest_free_descriptor() {
  int fd = 0;
  while (::fcntl(fd, F_GETFD) != -1) ++fd;
  return fd;
}

TEST_F(SpawnInProcess, LeavesTheLogTruncatedWhenItCannotBeDuplicated) {
  std::ofstream(log_) << "old\n";
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // Room for exactly one more descriptor: the log opens, its duplicate does not.
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor()) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  Spawn request;
  request.cmd = "true";
  request.log = log_;
  const ResultObject document = run_spawn(std::move(request));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(
      render(document),
      R"j({"error":"Failed to clone log fd: Too many open files (os error 24)","success":false})j");
  EXPECT_EQ(::access(log_.c_str(), F_OK), 0);
  EXPECT_EQ(file_text(log_), "");
}

}  // namespace
}  // namespace zelvan
