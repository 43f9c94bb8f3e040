// Load and size: many runs at once and one very large capture, each exact to the byte, with
// nothing left behind.
#include <gtest/gtest.h>
#include <functional>
#include <thread>
#include <vector>

#include "support/json_reader.h"
#include "support/pattern.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

constexpr size_t kMiB = 1024 * 1024;

#ifdef ZELVAN_SANITIZED
// A sanitizer runtime costs the tool and this test several times the time and memory per byte
// and per thread (a gibibyte capture would take gibibytes of shadow memory on each side): there
// the same runs, fewer and smaller, keep its checks within the machine and the time limit.
constexpr int kParallelRuns = 20;
constexpr size_t kGiantCapture = 64 * kMiB;
#else
constexpr int kParallelRuns = 200;
constexpr size_t kGiantCapture = 1024 * kMiB;
#endif

ToolRun exec_fault_child(std::vector<std::string> child) {
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "exec", "--cmd", helper_path("fault_child")};
  for (auto& word : child) invocation.argv.insert(invocation.argv.end(), {"--arg", word});
  return run_tool(invocation);
}

class Load : public ProcessHygiene {};

TEST_F(Load, ManyParallelRunsAreEachExact) {
  std::vector<std::string> failures(kParallelRuns);
  std::vector<std::thread> threads;
  for (int seed = 0; seed < kParallelRuns; ++seed) {
    threads.emplace_back([seed, &failures] {
      const ToolRun run = exec_fault_child({"pattern", std::to_string(seed), std::to_string(kMiB)});
      const auto members = read_result_line(run.out);
      std::string& failure = failures[seed];
      if (run.exit_status != 0 || !members) {
        failure = "status " + std::to_string(run.exit_status) + ", " + run.err;
        return;
      }
      const std::hash<std::string> digest;
      const std::string expected_out = pattern_text(seed * 2, kMiB);
      const std::string expected_err = pattern_text(seed * 2 + 1, kMiB);
      if (digest(members->at("stdout").text) != digest(expected_out) ||
          members->at("stdout").text != expected_out)
        failure += "stdout differs;";
      if (digest(members->at("stderr").text) != digest(expected_err) ||
          members->at("stderr").text != expected_err)
        failure += "stderr differs;";
      if (members->at("success").text != "true") failure += "not a success;";
    });
  }
  for (auto& thread : threads) thread.join();
  for (int seed = 0; seed < kParallelRuns; ++seed) EXPECT_EQ(failures[seed], "") << "run " << seed;
}

TEST_F(Load, AGiantCaptureIsComplete) {
  const size_t size = kGiantCapture;
  const ToolRun run = exec_fault_child({"big", std::to_string(size)});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto members = read_result_line(run.out);
  ASSERT_TRUE(members);
  const std::string& captured = members->at("stdout").text;
  EXPECT_EQ(captured.size(), size);
  EXPECT_EQ(captured.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(members->at("success").text, "true");
}

}  // namespace
}  // namespace zelvan::testing
