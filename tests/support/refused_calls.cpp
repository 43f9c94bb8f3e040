#include "support/refused_calls.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>

#include <cstdint>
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

ToolInvocation with_calls_refused_to_the_tool(ToolInvocation invocation,
                                              const std::vector<RefusedCall>& refused) {
  ToolInvocation wrapped = with_refused_calls(std::move(invocation), refused);
  wrapped.argv.insert(wrapped.argv.begin() + 1, {"--only-in", tool_path()});
  return wrapped;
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

bool refuse_in_this_process(const std::vector<RefusedNumber>& refused) {
#if defined(__x86_64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
  constexpr uint32_t kArchitecture = 0;
  if (kArchitecture == 0) return false;
#endif
  // A foreign architecture's calls pass; each refused number returns its error; the rest pass.
  std::vector<sock_filter> program{
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, arch)},
      {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, kArchitecture},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
  };
  for (const RefusedNumber& call : refused) {
    program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 1, static_cast<uint32_t>(call.call)});
    program.push_back({BPF_RET | BPF_K, 0, 0,
                       SECCOMP_RET_ERRNO | (static_cast<uint32_t>(call.error) & SECCOMP_RET_DATA)});
  }
  program.push_back({BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW});
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace zelvan::testing
