#pragma once

namespace zelvan {

// Makes the process fit to run before any argument is looked at: closed standard descriptors
// reopened on /dev/null, SIGPIPE and SIGXFSZ ignored, the stack-overflow guard on the main
// thread, one memory arena for all threads.
// Aborts when a closed standard descriptor cannot be reopened.
void prepare_process();

// The standard-descriptor step alone (exposed for tests).
void reopen_closed_standard_descriptors();

}  // namespace zelvan
