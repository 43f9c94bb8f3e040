#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <memory>

#include "sys/internal_failure.h"
#include "sys/stack_guard.h"

namespace zelvan {

namespace detail {

inline constexpr size_t kWorkerStackSize = 2 * 1024 * 1024;

// Starts `entry(arg)` on a new unnamed thread with a stack of kWorkerStackSize. A thread that
// cannot start raises the internal failure "failed to spawn thread: ...".
pthread_t start_thread(void* (*entry)(void*), void* arg);

template <class Body>
void* run_body(void* arg) {
  std::unique_ptr<Body> body(static_cast<Body*>(arg));
  const WorkerStackGuard stack_guard(kWorkerStackSize);
  // Whatever ends a worker abnormally ends that worker alone; its report is already written.
  try {
    (*body)();
  } catch (const InternalFailure&) {
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace detail

// A worker thread that runs `body` (which it owns) once. Destroyed without join(), the thread
// is detached and left to end on its own.
class WorkerThread {
 public:
  template <class Body>
  explicit WorkerThread(Body body) {
    auto owned = std::make_unique<Body>(std::move(body));
    handle_ = detail::start_thread(&detail::run_body<Body>, owned.get());
    owned.release();
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();

  // Waits for the thread to end. A failing join is an internal failure.
  void join();

 private:
  pthread_t handle_{};
  bool joined_ = false;
};

}  // namespace zelvan
