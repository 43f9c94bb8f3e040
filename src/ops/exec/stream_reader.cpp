#include "ops/exec/stream_reader.h"

#include <utility>

#include "sys/intervals.h"

namespace zelvan {

StreamReader::StreamReader(UniqueFd pipe, ReadMode mode,
                           std::shared_ptr<const ChildEndNotice> child_end)
    : shared_(std::make_shared<Shared>(
          Shared{std::move(pipe), StreamCapture(CapturedText(), ReaderEndedEarly{})})),
      thread_([shared = shared_, mode, child_end = std::move(child_end)] {
        // The reader closes its end as soon as it is done, not when the operation ends, and
        // also when it fails: an open pipe nobody reads would hold the child up.
        struct CloseWhenDone {
          UniqueFd& pipe;
          ~CloseWhenDone() { pipe.reset(); }
        } close_when_done{shared->pipe};
        shared->capture = capture_stream(shared->pipe.get(), mode, *child_end, DRAIN_GRACE);
      }) {}

StreamCapture StreamReader::join() {
  thread_.join();
  return std::move(shared_->capture);
}

}  // namespace zelvan
