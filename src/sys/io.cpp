#include "sys/io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sys/wait_set.h"

namespace zelvan {

namespace {

// Waits until `fd` is ready for `events`. A descriptor whose open file is non-blocking (a
// caller's pipe under an event loop, say) answers EAGAIN when it is not ready; that is a wait,
// not an end or a failure.
void wait_until_ready(int fd, short events) {
  WaitSet wait;
  wait.watch(fd, events);
  // A wait that could not watch has slept a little all the same; the caller's next call tells
  // what the descriptor is up to.
  (void)wait.wait(Deadline::never());
}

}  // namespace

Expected<size_t> read_retrying(int fd, void* buffer, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return OsError::last();
  }
}

Expected<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        wait_until_ready(fd, POLLOUT);
        continue;
      }
      return OsError::last();
    }
    if (n == 0) return OsError(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Partial<std::string> read_to_end(int fd) {
  std::string bytes;
  size_t used = 0;
  while (true) {
    if (bytes.size() - used < 16384) bytes.resize(used < 32768 ? 65536 : used * 2);
    const Expected<size_t> n = read_retrying(fd, bytes.data() + used, bytes.size() - used);
    if (!n.ok() && n.error() == OsError(EAGAIN)) {
      wait_until_ready(fd, POLLIN);
      continue;
    }
    if (!n.ok()) {
      bytes.resize(used);
      return {std::move(bytes), n.error()};
    }
    if (n.value() == 0) break;
    used += n.value();
  }
  bytes.resize(used);
  return bytes;
}

Expected<pid_t> waitpid_retrying(pid_t pid, int* status, int options) {
  while (true) {
    const pid_t reaped = ::waitpid(pid, status, options);
    if (reaped >= 0) return reaped;
    if (errno != EINTR) return OsError::last();
  }
}

namespace {

// The same flag as F_SETFL's O_NONBLOCK, through ioctl, for where fcntl is refused.
bool set_nonblocking_by_ioctl(int fd, bool nonblocking) {
  int on = nonblocking ? 1 : 0;
  return ::ioctl(fd, FIONBIO, &on) == 0;
}

}  // namespace

Expected<void> set_nonblocking(int fd, bool nonblocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    const int wanted = nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0) return {};
  }
  // On a descriptor that is open, fcntl's flag calls fail only where the call is refused,
  // whatever the error: ioctl sets the same flag.
  const OsError error = OsError::last();
  if (set_nonblocking_by_ioctl(fd, nonblocking)) return {};
  return error;
}

Expected<UniqueFd> duplicate_above_standard_streams(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0) return UniqueFd(copy);
  const OsError error = OsError::last();
  // By itself the copy fails only for want of a free number (EMFILE), which the way below would
  // meet too. (Where the limit on descriptors is 3 or less, it answers EINVAL, and the open
  // below fails in its turn.)
  if (!call_refused(errno, {EMFILE})) return error;
  // Where fcntl is refused, the copy takes a number held by an open of the null device: 0 to 2
  // are open from start-up on, so that number is 3 or above, and dup3 puts the copy there, close-
  // on-exec, in one step.
  UniqueFd place(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!place || place.get() < 3 || ::dup3(fd, place.get(), O_CLOEXEC) < 0) return error;
  return place;
}

Expected<PipeEnds> make_pipe(PipeFlags flags) {
  int fds[2];
  const int nonblocking = flags == PipeFlags::NonBlocking ? O_NONBLOCK : 0;
  if (::pipe2(fds, O_CLOEXEC | nonblocking) != 0) return OsError::last();
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

namespace {

// A fresh open file for the pipe behind `end`, without O_NONBLOCK: opening a pipe through
// /proc makes a new open file description, whose status flags are its own. The other end is
// open, so the open finds its peer at once.
UniqueFd reopen_blocking(const UniqueFd& end, int access) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", end.get());
  return UniqueFd(::open(path, access | O_CLOEXEC));
}

// Makes the child's end of a pipe made non-blocking blocking, as programs expect of their
// standard streams (a child whose output pipe is full would otherwise see EAGAIN and may lose
// what it writes). The flag belongs to the open file, so clearing it on the child's end leaves
// the tool's end non-blocking. Where fcntl is refused, ioctl clears the flag; where ioctl is
// refused too, a new open file of the same end takes its place.
bool make_blocking(UniqueFd& end, int access) {
  // A pipe end's only status flag is O_NONBLOCK: nothing else needs keeping.
  if (::fcntl(end.get(), F_SETFL, 0) == 0) return true;
  if (set_nonblocking_by_ioctl(end.get(), false)) return true;
  UniqueFd reopened = reopen_blocking(end, access);
  if (!reopened) return false;
  end = std::move(reopened);
  return true;
}

}  // namespace

Expected<ChildPipe> make_child_pipe(ChildSide side) {
  const bool child_reads = side == ChildSide::Reads;
  {
    Expected<PipeEnds> made = make_pipe(PipeFlags::NonBlocking);
    if (!made.ok()) return made.error();
    PipeEnds& ends = made.value();
    UniqueFd& child_end = child_reads ? ends.read : ends.write;
    if (make_blocking(child_end, child_reads ? O_RDONLY : O_WRONLY)) {
      return ChildPipe{std::move(child_reads ? ends.write : ends.read), std::move(child_end),
                       false};
    }
  }
  // Neither way is open to us: the child's end must block, so both do, and the tool's side
  // reads once and writes at most PIPE_BUF bytes per readiness instead.
  Expected<PipeEnds> made = make_pipe(PipeFlags::Blocking);
  if (!made.ok()) return made.error();
  PipeEnds& ends = made.value();
  if (child_reads) return ChildPipe{std::move(ends.write), std::move(ends.read), true};
  return ChildPipe{std::move(ends.read), std::move(ends.write), true};
}

}  // namespace zelvan
