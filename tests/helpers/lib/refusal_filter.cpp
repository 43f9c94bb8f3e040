#include "helpers/lib/refusal_filter.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace zelvan::helpers {
namespace {

// The architecture the filter's system call numbers belong to. A call made under another
// architecture's numbering (a 32-bit program on a 64-bit kernel) passes untouched: its numbers
// mean other calls.
#if defined(__x86_64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_I386;
#elif defined(__arm__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_ARM;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint32_t kArchitecture = AUDIT_ARCH_RISCV64;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t kArchitecture = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_S390X;
#else
#define ZELVAN_NO_SECCOMP_ARCHITECTURE 1
constexpr uint32_t kArchitecture = 0;
#endif

sock_filter statement(uint16_t code, uint32_t k) { return {code, 0, 0, k}; }

sock_filter jump_if_equal(uint32_t k, uint8_t if_true, uint8_t if_false) {
  return {BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, k};
}

// Loads the architecture and passes a foreign one; loads the call number and answers each
// refused one with its error (or hands it to the supervisor when `supervised`); lets everything
// else through.
std::vector<sock_filter> filter_program(const std::vector<CallRefusal>& refusals, bool supervised) {
  std::vector<sock_filter> program;
  program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(jump_if_equal(kArchitecture, 1, 0));
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const CallRefusal& refusal : refusals) {
    program.push_back(jump_if_equal(static_cast<uint32_t>(refusal.call), 0, 1));
    const uint32_t answer =
        supervised ? SECCOMP_RET_USER_NOTIF
                   : SECCOMP_RET_ERRNO | (static_cast<uint32_t>(refusal.error) & SECCOMP_RET_DATA);
    program.push_back(statement(BPF_RET | BPF_K, answer));
  }
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

}  // namespace

bool refuse_calls(const std::vector<CallRefusal>& refusals) {
#ifdef ZELVAN_NO_SECCOMP_ARCHITECTURE
  (void)refusals;
  errno = ENOSYS;
  return false;
#else
  std::vector<sock_filter> program = filter_program(refusals, false);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#endif
}

int refuse_calls_through_supervisor(const std::vector<CallRefusal>& refusals) {
#ifdef ZELVAN_NO_SECCOMP_ARCHITECTURE
  (void)refusals;
  errno = ENOSYS;
  return -1;
#else
  std::vector<sock_filter> program = filter_program(refusals, true);
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
#endif
}

}  // namespace zelvan::helpers
