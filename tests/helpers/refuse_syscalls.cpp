// Runs a program with some system calls refused, as a container's or a hardened service's
// seccomp filter refuses them:
//
//   refuse_syscalls [--only-in EXECUTABLE] NAME=ERRNO... -- PROGRAM [ARGUMENT...]
//
// Each named call (`socketpair`, `pidfd_open`, ...) then fails with the named error (`ENOSYS`,
// `EPERM`, ...) in the program and in everything it starts; other calls are untouched. The filter
// is raw BPF installed with prctl after PR_SET_NO_NEW_PRIVS, so no privilege is needed.
//
// With --only-in, the calls are refused only to the tasks running EXECUTABLE (as
// /proc/TASK/exe names it): the program and its threads, and the children it forks until they
// run another program. The programs it starts then make every call as usual, so what a run
// shows is how EXECUTABLE itself copes. The filter hands each named call to a supervising
// process (a seccomp user notification), which answers with the error or lets the call proceed.
//
// Exits with 2 on a usage error (an unknown call or error name), 77 when this system cannot
// install the filter (the test is then skipped), 127 when the program cannot be run.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#ifdef SYS_name
    ZELVAN_CALL(name)
#endif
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
#ifdef SYS_pidfd_getfd
    ZELVAN_CALL(pidfd_getfd)
#endif
#ifdef SYS_fork
    ZELVAN_CALL(fork)
#endif
#ifdef SYS_execve
    ZELVAN_CALL(execve)
#endif
#ifdef SYS_execveat
    ZELVAN_CALL(execveat)
#endif
#ifdef SYS_wait4
    ZELVAN_CALL(wait4)
#endif
#ifdef SYS_pipe
    ZELVAN_CALL(pipe)
#endif
#ifdef SYS_tkill
    ZELVAN_CALL(tkill)
#endif
#ifdef SYS_open
    ZELVAN_CALL(open)
#endif
#ifdef SYS_close
    ZELVAN_CALL(close)
#endif
#ifdef SYS_close_range
    ZELVAN_CALL(close_range)
#endif
#ifdef SYS_read
    ZELVAN_CALL(read)
#endif
#ifdef SYS_write
    ZELVAN_CALL(write)
#endif
#ifdef SYS_readv
    ZELVAN_CALL(readv)
#endif
#ifdef SYS_writev
    ZELVAN_CALL(writev)
#endif
#ifdef SYS_pread64
    ZELVAN_CALL(pread64)
#endif
#ifdef SYS_pwrite64
    ZELVAN_CALL(pwrite64)
#endif
#ifdef SYS_lseek
    ZELVAN_CALL(lseek)
#endif
#ifdef SYS_dup
    ZELVAN_CALL(dup)
#endif
#ifdef SYS_dup2
    ZELVAN_CALL(dup2)
#endif
#ifdef SYS_dup3
    ZELVAN_CALL(dup3)
#endif
#ifdef SYS_ioctl
    ZELVAN_CALL(ioctl)
#endif
#ifdef SYS_mmap
    ZELVAN_CALL(mmap)
#endif
#ifdef SYS_munmap
    ZELVAN_CALL(munmap)
#endif
#ifdef SYS_mprotect
    ZELVAN_CALL(mprotect)
#endif
#ifdef SYS_madvise
    ZELVAN_CALL(madvise)
#endif
#ifdef SYS_mremap
    ZELVAN_CALL(mremap)
#endif
#ifdef SYS_brk
    ZELVAN_CALL(brk)
#endif
#ifdef SYS_rt_sigaction
    ZELVAN_CALL(rt_sigaction)
#endif
#ifdef SYS_rt_sigprocmask
    ZELVAN_CALL(rt_sigprocmask)
#endif
#ifdef SYS_sigaltstack
    ZELVAN_CALL(sigaltstack)
#endif
#ifdef SYS_rt_sigtimedwait
    ZELVAN_CALL(rt_sigtimedwait)
#endif
#ifdef SYS_prlimit64
    ZELVAN_CALL(prlimit64)
#endif
#ifdef SYS_getrlimit
    ZELVAN_CALL(getrlimit)
#endif
#ifdef SYS_setrlimit
    ZELVAN_CALL(setrlimit)
#endif
#ifdef SYS_readlink
    ZELVAN_CALL(readlink)
#endif
#ifdef SYS_readlinkat
    ZELVAN_CALL(readlinkat)
#endif
#ifdef SYS_newfstatat
    ZELVAN_CALL(newfstatat)
#endif
#ifdef SYS_fstat
    ZELVAN_CALL(fstat)
#endif
#ifdef SYS_stat
    ZELVAN_CALL(stat)
#endif
#ifdef SYS_lstat
    ZELVAN_CALL(lstat)
#endif
#ifdef SYS_statx
    ZELVAN_CALL(statx)
#endif
#ifdef SYS_getdents64
    ZELVAN_CALL(getdents64)
#endif
#ifdef SYS_access
    ZELVAN_CALL(access)
#endif
#ifdef SYS_faccessat
    ZELVAN_CALL(faccessat)
#endif
#ifdef SYS_faccessat2
    ZELVAN_CALL(faccessat2)
#endif
#ifdef SYS_getrandom
    ZELVAN_CALL(getrandom)
#endif
#ifdef SYS_futex
    ZELVAN_CALL(futex)
#endif
#ifdef SYS_set_robust_list
    ZELVAN_CALL(set_robust_list)
#endif
#ifdef SYS_set_tid_address
    ZELVAN_CALL(set_tid_address)
#endif
#ifdef SYS_rseq
    ZELVAN_CALL(rseq)
#endif
#ifdef SYS_arch_prctl
    ZELVAN_CALL(arch_prctl)
#endif
#ifdef SYS_nanosleep
    ZELVAN_CALL(nanosleep)
#endif
#ifdef SYS_clock_nanosleep
    ZELVAN_CALL(clock_nanosleep)
#endif
#ifdef SYS_clock_gettime
    ZELVAN_CALL(clock_gettime)
#endif
#ifdef SYS_sched_yield
    ZELVAN_CALL(sched_yield)
#endif
#ifdef SYS_setsid
    ZELVAN_CALL(setsid)
#endif
#ifdef SYS_chdir
    ZELVAN_CALL(chdir)
#endif
#ifdef SYS_fchdir
    ZELVAN_CALL(fchdir)
#endif
#ifdef SYS_getpid
    ZELVAN_CALL(getpid)
#endif
#ifdef SYS_gettid
    ZELVAN_CALL(gettid)
#endif
#ifdef SYS_getppid
    ZELVAN_CALL(getppid)
#endif
#ifdef SYS_getuid
    ZELVAN_CALL(getuid)
#endif
#ifdef SYS_geteuid
    ZELVAN_CALL(geteuid)
#endif
#ifdef SYS_getgid
    ZELVAN_CALL(getgid)
#endif
#ifdef SYS_getegid
    ZELVAN_CALL(getegid)
#endif
#ifdef SYS_prctl
    ZELVAN_CALL(prctl)
#endif
#ifdef SYS_uname
    ZELVAN_CALL(uname)
#endif
#ifdef SYS_getcwd
    ZELVAN_CALL(getcwd)
#endif
#ifdef SYS_umask
    ZELVAN_CALL(umask)
#endif
#ifdef SYS_sched_getaffinity
    ZELVAN_CALL(sched_getaffinity)
#endif
#ifdef SYS_membarrier
    ZELVAN_CALL(membarrier)
#endif
#ifdef SYS_restart_syscall
    ZELVAN_CALL(restart_syscall)
#endif
#undef ZELVAN_CALL
};

constexpr Named kErrors[] = {
#define ZELVAN_ERROR(name) {#name, name},
    ZELVAN_ERROR(EPERM) ZELVAN_ERROR(ENOSYS) ZELVAN_ERROR(EACCES) ZELVAN_ERROR(EAFNOSUPPORT) ZELVAN_ERROR(EINVAL)
    ZELVAN_ERROR(ENOMEM) ZELVAN_ERROR(EMFILE) ZELVAN_ERROR(ENFILE) ZELVAN_ERROR(EAGAIN) ZELVAN_ERROR(EBADF)
    ZELVAN_ERROR(EINTR) ZELVAN_ERROR(ENOENT) ZELVAN_ERROR(ESRCH) ZELVAN_ERROR(EIO) ZELVAN_ERROR(EPIPE)
    ZELVAN_ERROR(EFAULT)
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
  std::fprintf(
      stderr,
      "refuse_syscalls: %s\nusage: refuse_syscalls [--only-in EXECUTABLE] NAME=ERRNO... -- "
      "PROGRAM [ARG...]\n",
      complaint);
  return 2;
}

long seccomp_call(unsigned operation, unsigned flags, void* argument) {
  return ::syscall(SYS_seccomp, operation, flags, argument);
}

// Whether task `pid` runs `executable`.
bool runs(pid_t pid, const char* executable) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strcmp(target, executable) == 0;
}

// Answers every call the filter hands over until no task is left under the filter: the error of
// its refusal for a task running `executable`, the call itself for any other.
[[noreturn]] void supervise(int listener, const std::vector<CallRefusal>& refusals,
                            const char* executable) {
  seccomp_notif_sizes sizes{};
  if (seccomp_call(SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) ::_exit(1);
  std::vector<char> request_bytes(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> response_bytes(
      std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  auto* request = reinterpret_cast<seccomp_notif*>(request_bytes.data());
  auto* response = reinterpret_cast<seccomp_notif_resp*>(response_bytes.data());
  for (;;) {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    if ((ready.revents & POLLIN) == 0) ::_exit(0);
    std::memset(request, 0, request_bytes.size());
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;
    std::memset(response, 0, response_bytes.size());
    response->id = request->id;
    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    if (runs(static_cast<pid_t>(request->pid), executable)) {
      for (const CallRefusal& refusal : refusals) {
        if (refusal.call != request->data.nr) continue;
        response->flags = 0;
        response->error = static_cast<int32_t>(-refusal.error);
      }
    }
    // The task may have gone (or been interrupted) since: its answer is then moot.
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &request->id) != 0) continue;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
  }
}

bool send_descriptor(int socket, int fd) {
  char byte = 'f';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

int receive_descriptor(int socket) {
  char byte;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// Starts the supervisor as an orphan (so that the program finds no child of its own that it did
// not start) outside the filter, with none of this process's descriptors but the socket on which
// the filter's listener will come. Returns this side of the socket, or -1.
int start_supervisor(const std::vector<CallRefusal>& refusals, const char* executable) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle < 0) return -1;
  if (middle == 0) {
    if (::fork() != 0) ::_exit(0);
    // The program's output pipes must see their end when the program and its children are done,
    // not when the supervisor is.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (sockets[1] != null) ::close(null);
    ::close(sockets[0]);
    const int listener = receive_descriptor(sockets[1]);
    if (listener < 0) ::_exit(1);
    ::close(sockets[1]);
    supervise(listener, refusals, executable);
  }
  ::close(sockets[1]);
  ::waitpid(middle, nullptr, 0);
  return sockets[0];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<CallRefusal> refusals;
  int at = 1;
  const char* only_in = nullptr;
  if (at + 1 < argc && std::strcmp(argv[at], "--only-in") == 0) {
    only_in = argv[at + 1];
    at += 2;
  }
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    CallRefusal refusal{};
    if (!parse_refusal(argv[at], refusal)) return usage(argv[at]);
    refusals.push_back(refusal);
  }
  if (at + 1 >= argc) return usage("no program given");
  if (only_in == nullptr) {
    if (!zelvan::helpers::refuse_calls(refusals)) {
      std::fprintf(stderr, "refuse_syscalls: cannot install the filter: %s\n",
                   std::strerror(errno));
      return 77;
    }
  } else {
    char executable[PATH_MAX];
    if (::realpath(only_in, executable) == nullptr) return usage(only_in);
    const int supervisor = start_supervisor(refusals, executable);
    if (supervisor < 0) {
      std::fprintf(stderr, "refuse_syscalls: cannot start the supervisor: %s\n",
                   std::strerror(errno));
      return 77;
    }
    const int listener = zelvan::helpers::refuse_calls_through_supervisor(refusals);
    if (listener < 0) {
      std::fprintf(stderr, "refuse_syscalls: cannot install the supervised filter: %s\n",
                   std::strerror(errno));
      return 77;
    }
    if (!send_descriptor(supervisor, listener)) {
      std::fprintf(stderr, "refuse_syscalls: cannot hand over the filter: %s\n",
                   std::strerror(errno));
      return 77;
    }
    ::close(listener);
    ::close(supervisor);
  }
  ::execv(argv[at + 1], argv + at + 1);
  std::fprintf(stderr, "refuse_syscalls: cannot run %s: %s\n", argv[at + 1], std::strerror(errno));
  return 127;
}
