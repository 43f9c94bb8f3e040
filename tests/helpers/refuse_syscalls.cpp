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
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "helpers/lib/refusal_filter.h"

namespace {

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

using zelvan::helpers::CallRefusal;

bool parse_refusal(std::string_view text, CallRefusal& refusal) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  return look_up(kCalls, text.substr(0, equals), refusal.call) &&
         look_up(kErrors, text.substr(equals + 1), refusal.error);
}

int usage(const char* complaint) {
  std::fprintf(stderr,
               "refuse_syscalls: %s\nusage: refuse_syscalls NAME=ERRNO... -- PROGRAM [ARG...]\n",
               complaint);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<CallRefusal> refusals;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    CallRefusal refusal{};
    if (!parse_refusal(argv[at], refusal)) return usage(argv[at]);
    refusals.push_back(refusal);
  }
  if (at + 1 >= argc) return usage("no program given");
  if (!zelvan::helpers::refuse_calls(refusals)) {
    std::fprintf(stderr, "refuse_syscalls: cannot install the filter: %s\n", std::strerror(errno));
    return 77;
  }
  ::execv(argv[at + 1], argv + at + 1);
  std::fprintf(stderr, "refuse_syscalls: cannot run %s: %s\n", argv[at + 1], std::strerror(errno));
  return 127;
}
