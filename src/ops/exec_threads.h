#pragma once

#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "ops/exec_capture.h"
#include "sys/deadline.h"
#include "sys/internal_failure.h"
#include "sys/stack_guard.h"
#include "sys/unique_fd.h"

namespace zelvan {

namespace detail {

// Starts `entry(arg)` on a new unnamed thread with a 2 MiB stack. A thread that cannot start
// raises the internal failure "failed to spawn thread: ...".
pthread_t start_thread(void* (*entry)(void*), void* arg);

template <class Body>
void* run_body(void* arg) {
  std::unique_ptr<Body> body(static_cast<Body*>(arg));
  const WorkerStackGuard stack_guard;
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

// A thread that captures one output stream of the child (capture_stream).
class StreamReader {
 public:
  // `child_gone` stays owned by the caller, open until join() has returned.
  StreamReader(UniqueFd pipe, int child_gone);
  // What the reader captured; marked as ended early when the reader ended abnormally, rather
  // than an empty text that would pass for the output.
  StreamCapture join();

 private:
  struct Shared {
    UniqueFd pipe;
    StreamCapture capture;
  };
  std::shared_ptr<Shared> shared_;
  WorkerThread thread_;
};

// The time limit: a thread that sleeps until the deadline and then posts one message on a
// channel. Destroying the timer withdraws the limit: the thread ends at once, without a message.
class ExecTimer {
 public:
  // Deadline::never(): no limit, the message never comes.
  explicit ExecTimer(Deadline deadline);
  ExecTimer(const ExecTimer&) = delete;
  ExecTimer& operator=(const ExecTimer&) = delete;
  ~ExecTimer();

  // Whether the message has arrived; never blocks.
  bool fired();
  // Readable when the message may have arrived (poll it, then ask fired()); -1 when there is
  // nothing to poll.
  int wake_fd() const;

 private:
  UniqueFd channel_;
  bool listening_ = false;
  bool fired_ = false;
  // Where the channel could not be made, the limit is checked against the clock instead.
  std::optional<Deadline> fallback_deadline_;
  std::optional<WorkerThread> thread_;
};

}  // namespace zelvan
