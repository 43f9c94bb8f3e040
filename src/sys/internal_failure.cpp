#include "sys/internal_failure.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "sys/io.h"

namespace zelvan {
namespace {

std::atomic<bool> g_reported{false};
thread_local SettleBeforeFailureReport* t_newest_guard = nullptr;

bool on_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace

std::string internal_failure_report(const std::string& thread_name, long thread_id,
                                    const SourceLocation& where, const std::string& message,
                                    bool first_report, FailureCause cause) {
  std::string report = "\nthread '" + thread_name + "' (" + std::to_string(thread_id) +
                       ") panicked at " + where.file + ":" + std::to_string(where.line) +
                       ":" + std::to_string(where.column) + ":\n" + message + "\n";
  if (first_report) {
    report += "note: ";
    if (cause == FailureCause::Bug) report += "this is a bug in zelvan-proc; ";
    report += "run the same command under gdb with 'catch throw' to see a backtrace\n";
  }
  return report;
}

namespace {

[[noreturn]] void raise_failure(std::string message, SourceLocation where, FailureCause cause) {
  SettleBeforeFailureReport::settle_all();
  const bool first = !g_reported.exchange(true);
  const std::string report = internal_failure_report(on_main_thread() ? "main" : "<unnamed>",
                                                     static_cast<long>(::gettid()), where, message,
                                                     first, cause);
  (void)write_all(STDERR_FILENO, report);
  throw InternalFailure{std::move(message)};
}

}  // namespace

void raise_internal_failure(std::string message, SourceLocation where) {
  raise_failure(std::move(message), where, FailureCause::Bug);
}

void raise_environment_failure(std::string message, SourceLocation where) {
  raise_failure(std::move(message), where, FailureCause::Environment);
}

SettleBeforeFailureReport::SettleBeforeFailureReport(Settle settle, void* context)
    : settle_(settle), context_(context), older_(t_newest_guard) {
  t_newest_guard = this;
}

SettleBeforeFailureReport::~SettleBeforeFailureReport() { t_newest_guard = older_; }

void SettleBeforeFailureReport::settle_all() {
  for (SettleBeforeFailureReport* guard = t_newest_guard; guard != nullptr; guard = guard->older_)
    guard->settle_(guard->context_);
}

}  // namespace zelvan
