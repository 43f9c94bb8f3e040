#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "sys/expected.h"
#include "sys/os_error.h"
#include "sys/pipe_end.h"
#include "sys/unique_fd.h"

namespace zelvan {

// Small system-call wrappers that repeat calls interrupted by a signal.

// read(2), repeated after EINTR: the byte count (0 at end of stream). Errors: those of read(2).
Expected<size_t> read_retrying(int fd, void* buffer, size_t size);

// Writes all of `bytes`, continuing after partial writes and waiting out EAGAIN (a
// non-blocking descriptor that is full). Errors: the failing write's error;
// EPIPE-like "wrote zero bytes" is reported as the fixed message "failed to write whole buffer".
Expected<void> write_all(int fd, std::string_view bytes);

// Reads `fd` to end of stream, waiting out EAGAIN (a non-blocking descriptor with nothing to
// read yet). Stops at the first read error, which it returns beside the bytes read so far.
Partial<std::string> read_to_end(int fd);

// waitpid(2), repeated after EINTR: the id of the child reaped, or 0 when WNOHANG found none.
// Errors: those of waitpid(2).
Expected<pid_t> waitpid_retrying(pid_t pid, int* status, int options);

// Sets or clears O_NONBLOCK on the open file behind `fd`, through ioctl where a filter refuses
// fcntl. Errors: those of fcntl(2).
Expected<void> set_nonblocking(int fd, bool nonblocking);

// A close-on-exec copy of `fd` numbered 3 or above, which a child's standard streams, set up on
// 0 to 2, cannot overwrite; made with dup3 where a filter refuses fcntl. Errors: those of
// fcntl(2).
Expected<UniqueFd> duplicate_above_standard_streams(int fd);

// A pipe whose two ends are close-on-exec. Pipes are the tool's only channels: they need no
// socket family a service may be denied, and a write of at most PIPE_BUF bytes arrives whole.
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};
enum class PipeFlags { Blocking, NonBlocking };
// Errors: those of pipe2(2).
Expected<PipeEnds> make_pipe(PipeFlags flags = PipeFlags::Blocking);

// A pipe for one standard stream of a child, both ends close-on-exec. The tool's end is made
// non-blocking when the pipe is made, so that no bound of the tool depends on a later call
// that may be refused; the child's end blocks, as programs expect. Where no way to have a
// non-blocking tool's end was allowed (fcntl and ioctl refused and /proc not to be had), the
// tool's end knows that it blocks and keeps its calls from blocking itself (see PipeEnd).
struct ChildPipe {
  PipeEnd tool_end;
  UniqueFd child_end;
};
enum class ChildSide { Reads, Writes };
// `side` says whether the child reads the pipe (its input) or writes it (its output).
// Errors: those of pipe2(2).
Expected<ChildPipe> make_child_pipe(ChildSide side);

}  // namespace zelvan
