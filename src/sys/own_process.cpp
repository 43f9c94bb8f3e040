#include "sys/own_process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace zelvan {
namespace {

std::atomic<bool> g_main_thread_noted{false};
pthread_t g_main_thread{};

}  // namespace

void note_main_thread() {
  g_main_thread = ::pthread_self();
  g_main_thread_noted.store(true, std::memory_order_release);
}

bool on_main_thread() {
  if (g_main_thread_noted.load(std::memory_order_acquire))
    return ::pthread_equal(::pthread_self(), g_main_thread) != 0;
  return ::gettid() == ::getpid();
}

pid_t own_process_id() {
  const pid_t pid = ::getpid();
  if (pid > 0) return pid;
  return on_main_thread() ? ::gettid() : 0;
}

}  // namespace zelvan
