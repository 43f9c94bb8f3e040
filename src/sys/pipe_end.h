#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "sys/expected.h"
#include "sys/unique_fd.h"

namespace zelvan {

// The tool's end of a pipe to or from a child. It is non-blocking where the system let it be
// made so; where it was not (fcntl and ioctl refused, /proc not to be had), the end itself keeps
// every call from blocking: it reads once, and writes at most PIPE_BUF bytes, per readiness that
// a wait saw and the caller noted. Callers use one contract either way: read or write until
// EAGAIN, then wait for readiness and note it.
class PipeEnd {
 public:
  enum class Blocking { No, Yes };

  PipeEnd() = default;
  PipeEnd(UniqueFd fd, Blocking blocking)
      : fd_(std::move(fd)), blocks_(blocking == Blocking::Yes) {}

  int get() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  explicit operator bool() const { return valid(); }
  bool blocks() const { return blocks_; }

  // What the last wait saw on this end: ready (readable, writable, or at its end) or not, or not
  // known (the wait could not watch). Only an end that blocks needs to be told.
  void note_ready(bool ready) { ready_ = ready; }

  // Reads into `space`: the byte count, 0 at the end of the stream. Errors: EAGAIN when nothing
  // can be read without blocking (an end that blocks has been read since the last readiness
  // noted); the other errors of read(2). Interruptions are read through.
  Expected<size_t> read(std::span<char> space);
  // Reads at most the bytes the pipe holds now, which never blocks, whatever the end: 0 when it
  // holds none or cannot tell (FIONREAD refused). Errors: those of read(2).
  Expected<size_t> read_held(std::span<char> space);
  // Writes a prefix of `bytes`: the byte count. Errors: EAGAIN when nothing can be written
  // without blocking; EPIPE once nobody reads; the other errors of write(2).
  Expected<size_t> write(std::string_view bytes);

  // Closes the end (see UniqueFd::reset).
  void reset() { fd_.reset(); }
  // Gives up the descriptor to the caller, which then owns it.
  UniqueFd take() { return std::move(fd_); }

 private:
  UniqueFd fd_;
  bool blocks_ = false;
  bool ready_ = false;
};

}  // namespace zelvan
