#pragma once

namespace zelvan {

// Turns a stack overflow of the calling thread into the two-line report and an abort, instead
// of a bare segmentation fault. Installs the SIGSEGV/SIGBUS handler once (only where the
// disposition is still the default) and gives the calling thread an alternate signal stack.
// Any other fault keeps its default action.
void guard_stack_of_current_thread();

}  // namespace zelvan
