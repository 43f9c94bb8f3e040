#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ops/exec/capture.h"
#include "sys/deadline.h"
#include "sys/internal_failure.h"
#include "sys/unique_fd.h"
#include "sys/worker_thread.h"

namespace zelvan {

// A thread that captures one output stream of the child (capture_stream).
class StreamReader {
 public:
  // `child_gone` stays owned by the caller, open until join() has returned.
  StreamReader(UniqueFd pipe, int child_gone);
  // What the reader captured; marked as ended early when the reader ended abnormally, rather
  // than an empty text that would pass for the output.
  StreamCapture join();

 private:
  struct Shared {
    UniqueFd pipe;
    StreamCapture capture;
  };
  std::shared_ptr<Shared> shared_;
  WorkerThread thread_;
};

// The time limit: a thread that sleeps until the deadline and then posts one message on a
// channel. Destroying the timer withdraws the limit: the thread ends at once, without a message.
class ExecTimer {
 public:
  // Deadline::never(): no limit, the message never comes.
  explicit ExecTimer(Deadline deadline);
  ExecTimer(const ExecTimer&) = delete;
  ExecTimer& operator=(const ExecTimer&) = delete;
  ~ExecTimer();

  // Whether the message has arrived; never blocks.
  bool fired();
  // Readable when the message may have arrived (poll it, then ask fired()); -1 when there is
  // nothing to poll.
  int wake_fd() const;
  // The moment the limit is reached, which the main side waits for too.
  const Deadline& deadline() const { return deadline_; }

 private:
  Deadline deadline_;
  UniqueFd channel_;
  bool listening_ = false;
  bool fired_ = false;
  std::optional<WorkerThread> thread_;
};

}  // namespace zelvan
