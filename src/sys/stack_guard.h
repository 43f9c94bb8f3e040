#pragma once

namespace zelvan {

// Turns a stack overflow of the calling thread into the two-line report and an abort, instead
// of a bare segmentation fault. Installs the SIGSEGV/SIGBUS handler once (only where the
// disposition is still the default) and gives the calling thread an alternate signal stack.
// Any other fault keeps its default action.
void guard_stack_of_current_thread();

// The same for a worker thread, for as long as the object lives: its alternate signal stack is
// released when the thread's work is done.
class WorkerStackGuard {
 public:
  WorkerStackGuard();
  ~WorkerStackGuard();
  WorkerStackGuard(const WorkerStackGuard&) = delete;
  WorkerStackGuard& operator=(const WorkerStackGuard&) = delete;

 private:
  void* alternate_stack_;
};

}  // namespace zelvan
