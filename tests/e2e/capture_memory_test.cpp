// exec under an address-space limit (`ulimit -v`): captured output, and the tool's own input, are
// either held whole or the run ends as an internal failure that says so. Never a cut or empty
// capture reported as the child's output, never a child killed by a broken pipe, never an abort.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/capped_run.h"
#include "support/exec_document.h"
#include "support/process_hygiene.h"
#include "support/run_tool.h"

namespace zelvan::testing {
namespace {

constexpr size_t kMiB = 1024 * 1024;
const std::string kReplacement = "\xEF\xBF\xBD";

class CappedExec : public ProcessHygieneWithParam<CappedCase> {};

TEST_P(CappedExec, IsWholeOrAnInternalFailure) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit";
#endif
  EXPECT_EQ(run_capped_exec(GetParam()), "");
}

// A capture costs its own size whatever the bytes are: 16 MiB of ill-formed bytes fit in a
// 48 MB address space, though their text is three times as long, and so do two streams that
// each outgrow the reader's first room. Text beyond the limit, and an input beyond it, end as
// reported failures.
INSTANTIATE_TEST_SUITE_P(
    Limits, CappedExec,
    ::testing::Values(CappedCase{"IllFormedBytesFitAsTheirOwnSize",
                                 48'000'000,
                                 {"out-fill", "ff", std::to_string(16 * kMiB)},
                                 0,
                                 [] { return repeated(kReplacement, 16 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 true},
                      CappedCase{
                          "BothStreamsFit",
                          48'000'000,
                          {"out-bytes", std::to_string(kMiB), "err-bytes", std::to_string(kMiB)},
                          0,
                          [] { return alphabet_pattern(kMiB); },
                          kOutOfMemoryOnStdout,
                          true,
                          [] { return alphabet_pattern(kMiB); }},
                      CappedCase{"TextBeyondTheLimit",
                                 48'000'000,
                                 {"out-bytes", std::to_string(64 * kMiB), "mark", "MARK"},
                                 0,
                                 [] { return alphabet_pattern(64 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 false},
                      CappedCase{"IllFormedBytesBeyondTheLimit",
                                 48'000'000,
                                 {"out-fill", "80", std::to_string(64 * kMiB), "mark", "MARK"},
                                 0,
                                 [] { return repeated(kReplacement, 64 * kMiB); },
                                 kOutOfMemoryOnStdout,
                                 false},
                      CappedCase{"OwnInputBeyondTheLimit",
                                 48'000'000,
                                 {"count-stdin"},
                                 64 * kMiB,
                                 [] { return std::to_string(64 * kMiB); },
                                 kOutOfMemoryOnInput,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A memory cgroup with a hard limit, removed on destruction once empty: v1's memory controller
// where it is mounted, else a cgroup v2 group with memory.max.
class MemoryGroup {
 public:
  static std::optional<MemoryGroup> make(size_t limit, std::string& why_not) {
    const std::string name = "/zelvan-memory-" + std::to_string(::getpid());
    for (const auto& [root, limit_file] :
         {std::pair<std::string, std::string>{"/sys/fs/cgroup/memory", "memory.limit_in_bytes"},
          {"/sys/fs/cgroup", "memory.max"}}) {
      if (::mkdir((root + name).c_str(), 0755) != 0) {
        why_not += root + name + ": " + std::strerror(errno) + "; ";
        continue;
      }
      MemoryGroup group(root + name);
      std::ofstream out(group.path_ + "/" + limit_file);
      out << limit;
      out.flush();
      if (out) return group;
      why_not += group.path_ + "/" + limit_file + " cannot be written; ";
    }
    return std::nullopt;
  }
  MemoryGroup(MemoryGroup&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~MemoryGroup() {
    if (path_.empty()) return;
    for (const std::string& member : lines_of(file_text(procs_file())))
      ::kill(std::atoi(member.c_str()), SIGKILL);
    for (int i = 0; i < 500 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string procs_file() const { return path_ + "/cgroup.procs"; }

 private:
  explicit MemoryGroup(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

class MemoryCappedExec : public ProcessHygiene {};

// What the tool reserves for a stream must cost what the stream holds, also where every page of
// address space it takes costs real memory (a user-mode emulator keeps bookkeeping for each): in
// a 256 MiB memory cgroup, a limit on a child that writes a line to each stream still gives its
// answer, with both lines.
TEST_F(MemoryCappedExec, BothStreamsAnswerWithinTheGroupsMemory) {
#ifdef ZELVAN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime's shadow memory counts against the group";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "a cgroup of its own needs root";
  std::string why_not;
  std::optional<MemoryGroup> group = MemoryGroup::make(256 * kMiB, why_not);
  if (!group) GTEST_SKIP() << "no memory cgroup: " << why_not;
  ToolInvocation invocation;
  invocation.program = "/bin/sh";
  invocation.argv = {"sh",
                     "-c",
                     "echo $$ > \"$0\" && exec \"$@\"",
                     group->procs_file(),
                     tool_path(),
                     "exec",
                     "--timeout",
                     "0.3",
                     "--cmd",
                     "sh",
                     "--arg",
                     "-c",
                     "--arg",
                     "echo o; echo e >&2; exec sleep 5"};
  invocation.hang_guard_seconds = 60;
  const ToolRun run = run_tool(invocation);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(with_durations_normalised(run.out),
            exec_document(-1, "Command timed out after 0.3 seconds\\ne\\n", "o\\n", false))
      << run.err;
}

}  // namespace
}  // namespace zelvan::testing
