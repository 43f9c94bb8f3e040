#pragma once

#include <source_location>
#include <string>

namespace zelvan {

// The one non-local exit of the tool: a broken invariant. The report is already on standard
// error when this is thrown; unwinding then releases what the failing thread holds. Caught
// only at the top of the main thread (status 101) and of each worker thread (that thread ends).
struct InternalFailure {
  std::string message;
};

// Writes the report for `message` at `where` to standard error and throws InternalFailure.
[[noreturn]] void raise_internal_failure(
    std::string message, std::source_location where = std::source_location::current());

// The report text: an empty line, the "panicked at" line, the message and, on the first report
// of the process, the backtrace hint. Exposed for tests.
std::string internal_failure_report(const std::string& thread_name, long thread_id,
                                    const std::source_location& where, const std::string& message,
                                    bool first_report);

}  // namespace zelvan
