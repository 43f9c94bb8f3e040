#pragma once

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

// `invocation` run under the refuse_syscalls helper, so that the tool (and whatever it starts)
// sees each of `refused` fail with its error. The helper exits with 77 when the filter cannot be
// installed here, which refusal_unsupported() recognises.
ToolInvocation with_refused_calls(ToolInvocation invocation,
                                  const std::vector<RefusedCall>& refused);

// Convenience: `zelvan-proc` followed by `args` under the refusals, empty input.
ToolInvocation tool_with_refused_calls(const std::vector<RefusedCall>& refused,
                                       std::vector<std::string> args);

// Whether `run` ended because the filter could not be installed on this system.
bool refusal_unsupported(const ToolRun& run);

}  // namespace zelvan::testing
