#include "ops/payload_delivery.h"

#include <cerrno>

#include "sys/wait_set.h"

namespace zelvan {
namespace {

// Whether the child has ended, as far as can be told after a wait: the pidfd's readiness where
// the wait could watch it, else a look. A look that cannot tell never ends a delivery: the
// pipe's own end (EPIPE) or the cut-off does.
bool seen_ended(ProcessHandle& child, const WaitSet& wait, size_t child_slot, bool watched) {
  if (child.end_fd() && watched) return wait.ready(child_slot);
  const ProcessHandle::State now = child.look();
  return now == ProcessHandle::State::Ended || now == ProcessHandle::State::Gone;
}

}  // namespace

void deliver_payload(PipeEnd input, std::string_view payload, ProcessHandle& child,
                     const Deadline& cut_off) {
  while (!payload.empty()) {
    const Expected<size_t> n = input.write(payload);
    if (n.ok() && n.value() > 0) {
      payload.remove_prefix(n.value());
      continue;
    }
    if (n.ok() || n.error() != OsError(EAGAIN)) break;
    WaitSet wait;
    const size_t input_slot = wait.watch(input.get(), POLLOUT);
    const size_t child_slot = wait.watch(child.end_fd());
    const bool watched = wait.wait(cut_off).ok();
    if (cut_off.passed()) break;
    input.note_ready(watched && wait.ready(input_slot));
    if (seen_ended(child, wait, child_slot, watched)) break;
  }
  input.reset();
}

}  // namespace zelvan
