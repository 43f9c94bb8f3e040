#include "support/refused_calls.h"

#include <utility>

namespace zelvan::testing {

ToolInvocation with_refused_calls(ToolInvocation invocation,
                                  const std::vector<RefusedCall>& refused) {
  const std::string helper = helper_path("refuse_syscalls");
  std::vector<std::string> argv{helper};
  for (const RefusedCall& call : refused) argv.push_back(call.call + "=" + call.error);
  argv.push_back("--");
  argv.push_back(invocation.program.empty() ? tool_path() : invocation.program);
  for (size_t i = 1; i < invocation.argv.size(); ++i) argv.push_back(std::move(invocation.argv[i]));
  invocation.argv = std::move(argv);
  invocation.program = helper;
  return invocation;
}

ToolInvocation tool_with_refused_calls(const std::vector<RefusedCall>& refused,
                                       std::vector<std::string> args) {
  ToolInvocation invocation;
  invocation.argv.push_back("zelvan-proc");
  for (std::string& arg : args) invocation.argv.push_back(std::move(arg));
  return with_refused_calls(std::move(invocation), refused);
}

bool refusal_unsupported(const ToolRun& run) {
  return run.exit_status == 77 && run.err.find("refuse_syscalls:") == 0;
}

}  // namespace zelvan::testing
