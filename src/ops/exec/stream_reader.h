#pragma once

#include <memory>

#include "ops/exec/capture.h"
#include "sys/unique_fd.h"
#include "sys/worker_thread.h"

namespace zelvan {

// A thread that captures one output stream of the child (capture_stream).
class StreamReader {
 public:
  // The reader shares `child_end` with the caller, so that it stays valid for a reader left
  // running by a failure.
  StreamReader(UniqueFd pipe, ReadMode mode, std::shared_ptr<const ChildEndNotice> child_end);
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

}  // namespace zelvan
