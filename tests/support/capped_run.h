#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace zelvan::testing {

// The only two ways a run that may run out of memory can end: the exact result line with status
// 0, or status 101 with nothing on standard output and the internal-failure report for
// `report_message` alone on standard error. `line_after_duration` is the expected line from the
// comma after the duration on. Returns "" for either, else what went wrong.
std::string exact_or_reported(const ToolRun& run, const std::string& line_after_duration,
                              const std::string& report_message);

// The line of a completed exec whose child exited with 0, from the comma after the duration on.
std::string exec_line_after_duration(const std::string& stdout_literal_body,
                                     const std::string& stderr_literal_body = "");

inline const std::string kOutOfMemoryOnStdout =
    "out of memory holding the child's standard output: Cannot allocate memory (os error 12)";
inline const std::string kOutOfMemoryOnInput =
    "out of memory holding the tool's standard input: Cannot allocate memory (os error 12)";

// One exec of the exec_child helper under an address-space limit.
struct CappedCase {
  const char* name;
  size_t address_space;
  // exec_child's actions; "MARK" stands for a file the child creates once it has written all.
  std::vector<std::string> child;
  size_t stdin_bytes;  // fed to the tool with --stdin-pipe when not 0 (bytes 'i')
  // The text of the document's stdout (escaped, without quotes) when the run comes out whole;
  // made only then, being large.
  std::function<std::string()> stdout_body;
  std::string report;  // the message of the report when it does not
  bool must_be_whole;  // the limit leaves room enough for the whole capture
  // The same for the document's stderr; empty when not given.
  std::function<std::string()> stderr_body = {};
};

inline void PrintTo(const CappedCase& c, std::ostream* out) { *out << c.name; }

// Runs the case and returns "" when it ended as exact_or_reported allows (and whole where it
// must), with the child having run to its end where it marks it; else what went wrong.
std::string run_capped_exec(const CappedCase& c);

// `unit` `count` times over.
std::string repeated(const std::string& unit, size_t count);

// exec_child's "abc...z" pattern of `size` bytes.
std::string alphabet_pattern(size_t size);

}  // namespace zelvan::testing
