#pragma once

#include "sys/expected.h"

namespace zelvan {

// Makes the process fit to run before any argument is looked at: closed standard descriptors
// reopened on /dev/null, SIGPIPE and SIGXFSZ ignored, SIGCHLD at its default whatever the
// caller left it at, the stack-overflow guard on the main thread, one memory arena for all
// threads. Every step is taken; the error is that of opening /dev/null when a closed standard
// descriptor could not be reopened, after which the tool must not run: its own pipes would take
// the closed number and be mistaken for a standard stream.
Expected<void> prepare_process();

// The standard-descriptor step alone (exposed for tests). Errors: those of open(2).
Expected<void> reopen_closed_standard_descriptors();

}  // namespace zelvan
