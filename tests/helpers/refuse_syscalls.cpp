// Runs a program with some system calls refused, as a container's or a hardened service's
// seccomp filter refuses them:
//
//   refuse_syscalls NAME=ERRNO... -- PROGRAM [ARGUMENT...]
//
// Each named call (`socketpair`, `pidfd_open`, ...) then fails with the named error (`ENOSYS`,
// `EPERM`, ...) in the program and in everything it starts; other calls are untouched. The filter
// is raw BPF installed with prctl after PR_SET_NO_NEW_PRIVS, so no privilege is needed.
// Exits with 2 on a usage error (an unknown call or error name), 77 when this system cannot
// install the filter (the test is then skipped), 127 when the program cannot be run.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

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

struct Named {
  const char* name;
  long value;
};

// Calls the tests refuse, by their C library names; one missing on this architecture (an older
// header) is simply not offered.
// clang-format off
constexpr Named kCalls[] = {
#define ZELVAN_CALL(name) {#name, SYS_##name},
#ifdef SYS_pidfd_open
    ZELVAN_CALL(pidfd_open)
#endif
#ifdef SYS_pidfd_send_signal
    ZELVAN_CALL(pidfd_send_signal)
#endif
#ifdef SYS_clone3
    ZELVAN_CALL(clone3)
#endif
#ifdef SYS_socketpair
    ZELVAN_CALL(socketpair)
#endif
#ifdef SYS_socket
    ZELVAN_CALL(socket)
#endif
#ifdef SYS_sendto
    ZELVAN_CALL(sendto)
#endif
#ifdef SYS_recvfrom
    ZELVAN_CALL(recvfrom)
#endif
#ifdef SYS_sendmsg
    ZELVAN_CALL(sendmsg)
#endif
#ifdef SYS_recvmsg
    ZELVAN_CALL(recvmsg)
#endif
#ifdef SYS_eventfd2
    ZELVAN_CALL(eventfd2)
#endif
#ifdef SYS_eventfd
    ZELVAN_CALL(eventfd)
#endif
#ifdef SYS_timerfd_create
    ZELVAN_CALL(timerfd_create)
#endif
#ifdef SYS_timerfd_settime
    ZELVAN_CALL(timerfd_settime)
#endif
#ifdef SYS_poll
    ZELVAN_CALL(poll)
#endif
#ifdef SYS_ppoll
    ZELVAN_CALL(ppoll)
#endif
#ifdef SYS_select
    ZELVAN_CALL(select)
#endif
#ifdef SYS_pselect6
    ZELVAN_CALL(pselect6)
#endif
#ifdef SYS_waitid
    ZELVAN_CALL(waitid)
#endif
#ifdef SYS_fcntl
    ZELVAN_CALL(fcntl)
#endif
#ifdef SYS_pipe2
    ZELVAN_CALL(pipe2)
#endif
#ifdef SYS_kill
    ZELVAN_CALL(kill)
#endif
#ifdef SYS_tgkill
    ZELVAN_CALL(tgkill)
#endif
#ifdef SYS_clone
    ZELVAN_CALL(clone)
#endif
#ifdef SYS_vfork
    ZELVAN_CALL(vfork)
#endif
#ifdef SYS_openat
    ZELVAN_CALL(openat)
#endif
#undef ZELVAN_CALL
};

constexpr Named kErrors[] = {
#define ZELVAN_ERROR(name) {#name, name},
    ZELVAN_ERROR(EPERM) ZELVAN_ERROR(ENOSYS) ZELVAN_ERROR(EACCES) ZELVAN_ERROR(EAFNOSUPPORT) ZELVAN_ERROR(EINVAL)
    ZELVAN_ERROR(ENOMEM) ZELVAN_ERROR(EMFILE) ZELVAN_ERROR(ENFILE) ZELVAN_ERROR(EAGAIN) ZELVAN_ERROR(EBADF)
    ZELVAN_ERROR(EINTR) ZELVAN_ERROR(ENOENT) ZELVAN_ERROR(ESRCH) ZELVAN_ERROR(EIO) ZELVAN_ERROR(EPIPE)
#undef ZELVAN_ERROR
};
// clang-format on

template <size_t N>
bool look_up(const Named (&table)[N], std::string_view name, long& value) {
  for (const Named& entry : table) {
    if (name == entry.name) {
      value = entry.value;
      return true;
    }
  }
  return false;
}

struct Refusal {
  long call;
  long error;
};

bool parse_refusal(std::string_view text, Refusal& refusal) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  return look_up(kCalls, text.substr(0, equals), refusal.call) &&
         look_up(kErrors, text.substr(equals + 1), refusal.error);
}

sock_filter statement(uint16_t code, uint32_t k) { return {code, 0, 0, k}; }

sock_filter jump_if_equal(uint32_t k, uint8_t if_true, uint8_t if_false) {
  return {BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, k};
}

// Loads the architecture and passes a foreign one; loads the call number and answers each
// refused one with its error; lets everything else through.
std::vector<sock_filter> filter_program(const std::vector<Refusal>& refusals) {
  std::vector<sock_filter> program;
  program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(jump_if_equal(kArchitecture, 1, 0));
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const Refusal& refusal : refusals) {
    program.push_back(jump_if_equal(static_cast<uint32_t>(refusal.call), 0, 1));
    program.push_back(
        statement(BPF_RET | BPF_K,
                  SECCOMP_RET_ERRNO | (static_cast<uint32_t>(refusal.error) & SECCOMP_RET_DATA)));
  }
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

int usage(const char* complaint) {
  std::fprintf(stderr,
               "refuse_syscalls: %s\nusage: refuse_syscalls NAME=ERRNO... -- PROGRAM [ARG...]\n",
               complaint);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Refusal> refusals;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    Refusal refusal{};
    if (!parse_refusal(argv[at], refusal)) return usage(argv[at]);
    refusals.push_back(refusal);
  }
  if (at + 1 >= argc) return usage("no program given");
#ifdef ZELVAN_NO_SECCOMP_ARCHITECTURE
  std::fprintf(stderr, "refuse_syscalls: no seccomp architecture known for this build\n");
  return 77;
#endif
  std::vector<sock_filter> program = filter_program(refusals);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::fprintf(stderr, "refuse_syscalls: cannot install the filter: %s\n", std::strerror(errno));
    return 77;
  }
  ::execv(argv[at + 1], argv + at + 1);
  std::fprintf(stderr, "refuse_syscalls: cannot run %s: %s\n", argv[at + 1], std::strerror(errno));
  return 127;
}
