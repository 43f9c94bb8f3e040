#include "sys/worker_thread.h"

#include <string>

#include "sys/os_error.h"

namespace zelvan {
namespace {

// Pthread calls return their error instead of setting errno.
// Reports the caller's location, the check that failed, rather than this helper's.
[[noreturn]] void raise_thread_failure(const char* what, int error,
                                       SourceLocation where = SourceLocation::current()) {
  raise_internal_failure(std::string(what) + OsErrorText(OsError(error)), where);
}

// A thread that cannot start meets a limit of the surroundings (processes, memory), not a bug.
[[noreturn]] void raise_thread_start_failure(int error,
                                             SourceLocation where = SourceLocation::current()) {
  raise_environment_failure("failed to spawn thread: " + OsErrorText(OsError(error)), where);
}

}  // namespace

namespace detail {

pthread_t start_thread(void* (*entry)(void*), void* arg) {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0)
    raise_thread_start_failure(error);
  int error = ::pthread_attr_setstacksize(&attributes, detail::kWorkerStackSize);
  pthread_t handle{};
  if (error == 0) error = ::pthread_create(&handle, &attributes, entry, arg);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) raise_thread_start_failure(error);
  return handle;
}

}  // namespace detail

WorkerThread::~WorkerThread() {
  if (!joined_) ::pthread_detach(handle_);
}

void WorkerThread::join() {
  if (joined_) return;
  joined_ = true;
  if (const int error = ::pthread_join(handle_, nullptr); error != 0)
    raise_thread_failure("failed to join thread: ", error);
}

}  // namespace zelvan
