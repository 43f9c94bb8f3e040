#pragma once

#include <string>
#include <string_view>
#if !defined(__clang__)
#include <source_location>
#endif

namespace zelvan {

// Where a failing check sits in the source. Built from the compiler's builtins rather than
// std::source_location so that every compiler we build with (fuzzing uses clang) accepts it.
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;

#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr SourceLocation current(
      std::source_location where = std::source_location::current()) {
    return {where.file_name(), where.line(), where.column()};
  }
#endif
};

// The one non-local exit of the tool: a broken invariant. The report is already on standard
// error when this is thrown; unwinding then releases what the failing thread holds. Caught
// only at the top of the main thread (status 101) and of each worker thread (that thread ends).
struct InternalFailure {
  std::string message;
};

// What an internal failure says about the tool: a broken invariant is a bug, and the hint tells
// how to see a backtrace; a refusal of the surroundings (a full disk, a closed pipe, a resource
// limit) is not, and the hint tells the caller to remove the cause instead.
enum class FailureCause { Bug, Environment };

// Writes the report for `message` at `where` to standard error and throws InternalFailure.
[[noreturn]] void raise_internal_failure(std::string message,
                                         SourceLocation where = SourceLocation::current());
// The same for a failure that the surroundings caused.
[[noreturn]] void raise_environment_failure(std::string message,
                                            SourceLocation where = SourceLocation::current());

// Writes the report "out of memory <doing>: Cannot allocate memory (os error 12)". It needs no
// memory, so it works when memory has run out.
void report_out_of_memory(std::string_view doing, SourceLocation where = SourceLocation::current());

// report_out_of_memory, then throws InternalFailure.
[[noreturn]] void raise_out_of_memory(std::string_view doing,
                                      SourceLocation where = SourceLocation::current());

// Writes the report for `message` at `where` to standard error, without allocating memory,
// once this thread's settle actions have run.
void write_internal_failure_report(std::string_view message, SourceLocation where,
                                   FailureCause cause = FailureCause::Bug);

// The report text: an empty line, the "panicked at" line, the message and, on the first report
// of the process, the backtrace hint. Exposed for tests.
std::string internal_failure_report(const std::string& thread_name, long thread_id,
                                    const SourceLocation& where, const std::string& message,
                                    bool first_report, FailureCause cause = FailureCause::Bug);

// While it lives, an internal failure raised on this thread first runs `settle(context)`, then
// writes its report: what the caller must not be left with (a running child it has no id
// for) is dealt with before the tool speaks. The newest guard runs first. `settle` must not
// raise.
class SettleBeforeFailureReport {
 public:
  using Settle = void (*)(void* context);
  SettleBeforeFailureReport(Settle settle, void* context);
  SettleBeforeFailureReport(const SettleBeforeFailureReport&) = delete;
  SettleBeforeFailureReport& operator=(const SettleBeforeFailureReport&) = delete;
  ~SettleBeforeFailureReport();

  // Runs the settle actions of this thread's live guards, newest first.
  static void settle_all();

 private:
  Settle settle_;
  void* context_;
  SettleBeforeFailureReport* older_;
};

}  // namespace zelvan
