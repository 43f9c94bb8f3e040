#pragma once

#include <sys/types.h>

namespace zelvan {

// Notes the calling thread as the process's main thread. Called once at start-up, before any
// other thread starts; it makes no system call.
void note_main_thread();

// Whether the caller runs on the main thread: the one noted at start-up, or before that, the
// thread whose id is the process id.
bool on_main_thread();

// This process's id in its own PID namespace: getpid's answer, or where a filter refuses getpid,
// the main thread's id, which is the same number. 0, which no process has, when getpid is
// refused and the caller is on another thread.
pid_t own_process_id();

}  // namespace zelvan
