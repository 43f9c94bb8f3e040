#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sys/os_error.h"
#include "sys/unique_fd.h"

namespace zelvan {

// Small system-call wrappers that repeat calls interrupted by a signal.

// read(2), repeated after EINTR. Returns the byte count (0 at end of stream) or -1 with errno set.
ssize_t read_retrying(int fd, void* buffer, size_t size);

// Writes all of `bytes`, continuing after partial writes and waiting out EAGAIN (a
// non-blocking descriptor that is full). Errors: the failing write's error;
// EPIPE-like "wrote zero bytes" is reported as the fixed message "failed to write whole buffer".
std::optional<OsError> write_all(int fd, std::string_view bytes);

// Reads `fd` to end of stream, waiting out EAGAIN (a non-blocking descriptor with nothing to
// read yet). Stops at the first read error, which it returns beside the
// bytes read so far.
struct ReadAllResult {
  std::string bytes;
  std::optional<OsError> error;
};
ReadAllResult read_to_end(int fd);

// waitpid(2), repeated after EINTR. Returns its result with errno set on -1.
pid_t waitpid_retrying(pid_t pid, int* status, int options);

// Sleeps the full duration, resuming after interruptions.
void sleep_fully(long long nanoseconds);

// Sets or clears O_NONBLOCK on the open file behind `fd`. Errors: those of fcntl(2).
std::optional<OsError> set_nonblocking(int fd, bool nonblocking);

// A connected pair of stream sockets, both close-on-exec.
struct SocketPair {
  UniqueFd first;
  UniqueFd second;
};
// Errors: those of socketpair(2).
std::optional<OsError> make_socket_pair(SocketPair& out);

// A pipe whose two ends are close-on-exec.
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};
std::optional<OsError> make_pipe(PipeEnds& out);

}  // namespace zelvan
