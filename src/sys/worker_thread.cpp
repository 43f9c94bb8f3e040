#include "sys/worker_thread.h"

#include <string>

#include "sys/expected.h"

namespace zelvan {
namespace {

// Reports the caller's location, the check that failed, rather than this helper's.
[[noreturn]] void raise_thread_failure(const char* what, const OsError& error,
                                       SourceLocation where = SourceLocation::current()) {
  raise_internal_failure(failure_text(what, error), where);
}

// A thread that cannot start meets a limit of the surroundings (processes, memory), not a bug.
[[noreturn]] void raise_thread_start_failure(const OsError& error,
                                             SourceLocation where = SourceLocation::current()) {
  raise_environment_failure(failure_text("failed to spawn thread", error), where);
}

}  // namespace

namespace detail {

pthread_t start_thread(void* (*entry)(void*), void* arg) {
  pthread_attr_t attributes;
  if (const Expected<void> made = from_returned_error(::pthread_attr_init(&attributes)); !made.ok())
    raise_thread_start_failure(made.error());
  Expected<void> started =
      from_returned_error(::pthread_attr_setstacksize(&attributes, detail::kWorkerStackSize));
  pthread_t handle{};
  if (started.ok())
    started = from_returned_error(::pthread_create(&handle, &attributes, entry, arg));
  ::pthread_attr_destroy(&attributes);
  if (!started.ok()) raise_thread_start_failure(started.error());
  return handle;
}

}  // namespace detail

WorkerThread::~WorkerThread() {
  if (!joined_) ::pthread_detach(handle_);
}

void WorkerThread::join() {
  if (joined_) return;
  joined_ = true;
  if (const Expected<void> joined = from_returned_error(::pthread_join(handle_, nullptr));
      !joined.ok())
    raise_thread_failure("failed to join thread", joined.error());
}

}  // namespace zelvan
