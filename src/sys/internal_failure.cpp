#include "sys/internal_failure.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "sys/buffered_text.h"
#include "sys/io.h"
#include "sys/os_error.h"
#include "sys/own_process.h"

namespace zelvan {
namespace {

std::atomic<bool> g_reported{false};
thread_local SettleBeforeFailureReport* t_newest_guard = nullptr;

constexpr std::string_view kBugHint =
    "note: this is a bug in zelvan-proc; run the same command under gdb with 'catch throw' to "
    "see a backtrace\n";
// A caller who closed its end of standard output or capped the tool's memory has nothing to
// debug: it is told where the reason is and what to do.
constexpr std::string_view kEnvironmentHint =
    "note: the line above is the reason, a refusal of the tool's surroundings, not a fault of "
    "zelvan-proc (standard output closed or full, a memory, process or descriptor limit, a "
    "filtered system call, no /dev/null): remove that cause and run the command again\n";

// The area a report is gathered in before it goes out: a report of usual length in one write.
constexpr size_t kReportArea = 1024;

template <class Output>
void compose_report(BufferedText<kReportArea, Output>& text, std::string_view thread_name,
                    long thread_id, const SourceLocation& where, std::string_view message,
                    bool first_report, FailureCause cause) {
  text << "\nthread '" << thread_name << "' (" << thread_id << ") panicked at " << where.file << ":"
       << static_cast<long>(where.line) << ":" << static_cast<long>(where.column) << ":\n"
       << message << "\n";
  if (first_report) text << (cause == FailureCause::Bug ? kBugHint : kEnvironmentHint);
  text.flush();
}

// The message travels with the exception for whoever catches it; where no memory is left for a
// copy, the report on standard error has already said it all.
[[noreturn]] void throw_failure(std::string_view message) {
  std::string kept;
  try {
    kept.assign(message);
  } catch (const std::bad_alloc&) {
  }
  throw InternalFailure{std::move(kept)};
}

}  // namespace

std::string internal_failure_report(const std::string& thread_name, long thread_id,
                                    const SourceLocation& where, const std::string& message,
                                    bool first_report, FailureCause cause) {
  std::string report;
  auto append_to_report = [&report](std::string_view piece) { report.append(piece); };
  BufferedText<kReportArea, decltype(append_to_report)> text(append_to_report);
  compose_report(text, thread_name, thread_id, where, message, first_report, cause);
  return report;
}

void write_internal_failure_report(std::string_view message, SourceLocation where,
                                   FailureCause cause) {
  // What the caller must not be left with (a running child it has no id for) goes first.
  SettleBeforeFailureReport::settle_all();
  const bool first = !g_reported.exchange(true);
  auto write_to_stderr = [](std::string_view piece) { (void)write_all(STDERR_FILENO, piece); };
  BufferedText<kReportArea, decltype(write_to_stderr)> text(write_to_stderr);
  compose_report(text, on_main_thread() ? "main" : "<unnamed>", static_cast<long>(::gettid()),
                 where, message, first, cause);
}

void raise_internal_failure(std::string message, SourceLocation where) {
  write_internal_failure_report(message, where, FailureCause::Bug);
  throw InternalFailure{std::move(message)};
}

void raise_environment_failure(std::string message, SourceLocation where) {
  write_internal_failure_report(message, where, FailureCause::Environment);
  throw InternalFailure{std::move(message)};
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

namespace {

// failure_text("out of memory <doing>", OsError(ENOMEM)), in `message`.
std::string_view out_of_memory_message(std::string_view doing, char (&message)[512]) {
  const OsErrorWords words(ENOMEM);
  size_t used = 0;
  for (const std::string_view piece :
       {std::string_view("out of memory "), doing, std::string_view(": "), words.description(),
        words.number_note()}) {
    const size_t n = std::min(piece.size(), sizeof message - used);
    std::memcpy(message + used, piece.data(), n);
    used += n;
  }
  return std::string_view(message, used);
}

}  // namespace

void report_out_of_memory(std::string_view doing, SourceLocation where) {
  char message[512];
  write_internal_failure_report(out_of_memory_message(doing, message), where,
                                FailureCause::Environment);
}

void raise_out_of_memory(std::string_view doing, SourceLocation where) {
  char message[512];
  const std::string_view text = out_of_memory_message(doing, message);
  write_internal_failure_report(text, where, FailureCause::Environment);
  throw_failure(text);
}

}  // namespace zelvan
