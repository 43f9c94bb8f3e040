#include "sys/internal_failure.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "sys/io.h"

namespace zelvan {
namespace {

std::atomic<bool> g_reported{false};

bool on_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace

std::string internal_failure_report(const std::string& thread_name, long thread_id,
                                    const SourceLocation& where, const std::string& message,
                                    bool first_report) {
  std::string report = "\nthread '" + thread_name + "' (" + std::to_string(thread_id) +
                       ") panicked at " + where.file + ":" + std::to_string(where.line) +
                       ":" + std::to_string(where.column) + ":\n" + message + "\n";
  if (first_report) {
    report += "note: this is a bug in zelvan-proc; run the same command under gdb with "
              "'catch throw' to see a backtrace\n";
  }
  return report;
}

void raise_internal_failure(std::string message, SourceLocation where) {
  const bool first = !g_reported.exchange(true);
  const std::string report = internal_failure_report(on_main_thread() ? "main" : "<unnamed>",
                                                     static_cast<long>(::gettid()), where, message,
                                                     first);
  (void)write_all(STDERR_FILENO, report);
  throw InternalFailure{std::move(message)};
}

}  // namespace zelvan
