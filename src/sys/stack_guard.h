#pragma once

#include <cstddef>

namespace zelvan {

// Turns a stack overflow of the main thread into the two-line report and an abort, instead of
// a bare segmentation fault. Installs the SIGSEGV/SIGBUS handler (only where the disposition is
// still the default) and gives the main thread its alternate signal stack. Called once, on the
// main thread. Any other fault keeps its default action.
void guard_stack_of_main_thread();

// The same for a worker thread started with a stack of `stack_size` bytes, for as long as the
// object lives. Constructed in the thread's first frame: the stack's bounds follow from that
// frame and the size the tool itself gave the thread, without asking the thread library (which
// allocates, and so would give every thread a memory arena of its own).
class WorkerStackGuard {
 public:
  explicit WorkerStackGuard(size_t stack_size);
  ~WorkerStackGuard();
  WorkerStackGuard(const WorkerStackGuard&) = delete;
  WorkerStackGuard& operator=(const WorkerStackGuard&) = delete;

 private:
  // Set only where the alternate stack had to be mapped for this thread alone.
  void* mapped_alternate_stack_;
};

}  // namespace zelvan
