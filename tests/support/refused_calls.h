#pragma once

#include <sys/syscall.h>

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace zelvan::testing {

// A system call the tool must do without, and the error the system answers it with, as a
// seccomp filter in a container or a hardened service answers: {"socketpair", "EAFNOSUPPORT"}.
struct RefusedCall {
  std::string call;
  std::string error;
};

// The call behind the C library's poll, by its name: the newer architectures (aarch64, riscv64)
// have no poll call, and poll goes through ppoll there.
#ifdef SYS_poll
inline constexpr const char* kPollCall = "poll";
#else
inline constexpr const char* kPollCall = "ppoll";
#endif

// The call behind the C library's readlink: the newer architectures have readlinkat alone.
#ifdef SYS_readlink
inline constexpr const char* kReadlinkCall = "readlink";
#else
inline constexpr const char* kReadlinkCall = "readlinkat";
#endif

// `invocation` run under the refuse_syscalls helper, so that the tool (and whatever it starts)
// sees each of `refused` fail with its error. The helper exits with 77 when the filter cannot be
// installed here, which refusal_unsupported() recognises.
ToolInvocation with_refused_calls(ToolInvocation invocation,
                                  const std::vector<RefusedCall>& refused);

// The same, with the calls refused to the tool alone: the programs it starts make them as
// usual, so that a run shows how the tool itself copes.
ToolInvocation with_calls_refused_to_the_tool(ToolInvocation invocation,
                                              const std::vector<RefusedCall>& refused);

// Convenience: `zelvan-proc` followed by `args` under the refusals, empty input.
ToolInvocation tool_with_refused_calls(const std::vector<RefusedCall>& refused,
                                       std::vector<std::string> args);

// Whether `run` ended because the filter could not be installed on this system.
bool refusal_unsupported(const ToolRun& run);

// A system call, by its number, that this process refuses from now on with `error`.
struct RefusedNumber {
  long call;
  int error;
};

// Installs a seccomp filter in this process (and what it starts) that answers each of `refused`
// with its error, as the refuse_syscalls helper does for a program it starts; for a test's
// child made with run_in_child. False when this system cannot install one.
bool refuse_in_this_process(const std::vector<RefusedNumber>& refused);

}  // namespace zelvan::testing
