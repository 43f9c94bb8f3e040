#pragma once

// A seccomp filter that answers some system calls with an error, as a container's or a hardened
// service's filter does; shared by the refuse_syscalls helper and the tests that refuse calls in
// a child of their own.

#include <vector>

namespace zelvan::helpers {

struct CallRefusal {
  long call;   // the system call number (SYS_...)
  long error;  // the error it answers with (ENOSYS, EPERM, ...)
};

// Installs the filter on the calling thread (and so on every process it starts), after
// PR_SET_NO_NEW_PRIVS, so that no privilege is needed. False, with errno set, when this system
// cannot install it (ENOSYS also when no seccomp architecture is known for this build).
bool refuse_calls(const std::vector<CallRefusal>& refusals);

// The same filter, except that it hands each refused call to a supervisor instead of answering
// it (a seccomp user notification): the supervisor reads the calls from the returned listener
// descriptor and answers each with its error or lets it proceed. -1, with errno set, when this
// system cannot install it.
int refuse_calls_through_supervisor(const std::vector<CallRefusal>& refusals);

}  // namespace zelvan::helpers
