#pragma once

#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "launch/pre_exec_action.h"

namespace zelvan {

// Everything the child of fork needs, prepared by the parent before the fork: only raw
// pointers into memory the parent keeps alive, and integers, so that the child can use it
// without allocating or running a destructor.
struct ChildPlan {
  int stream_fds[3];              // placed on 0, 1, 2; each is 3 or above
  const char* working_directory;  // nullptr: stay where the tool is
  const PreExecAction* actions;
  size_t action_count;
  char* const* argv;
  char* const* envp;
  const char* const* program_candidates;  // nullptr-terminated paths to try in order
  int report_fd;                          // the child's end of the report pipe (its write end)
  int tool_report_fd;                     // the tool's end, closed first in the child
};
static_assert(std::is_trivially_destructible_v<ChildPlan>);
static_assert(std::is_trivially_copyable_v<ChildPlan>);

// What a child that failed before its exec sends on the report channel.
struct ChildReport {
  int32_t error;
  uint32_t marker;
};
inline constexpr uint32_t kChildReportMarker = 0x7a6c6e63;
static_assert(std::is_trivially_copyable_v<ChildReport>);
// Written in one write(2) on a pipe, which keeps it whole only up to PIPE_BUF bytes.
static_assert(sizeof(ChildReport) <= PIPE_BUF);

// Runs in the child of fork: installs the streams, enters the working directory, resets
// SIGPIPE and SIGXFSZ, runs the pre-exec actions and executes the program. Returns only by
// ending the child: through the exec, or with _exit(1) after a report.
[[noreturn]] void run_child(const ChildPlan& plan) noexcept;

}  // namespace zelvan
