#pragma once

namespace zelvan {

// Turns a stack overflow of the main thread into the two-line report and an abort, instead of
// a bare segmentation fault. Installs the SIGSEGV/SIGBUS handler (only where the disposition is
// still the default) and gives the main thread its alternate signal stack. Called once, on the
// main thread. Any other fault keeps its default action.
void guard_stack_of_main_thread();

}  // namespace zelvan
