#pragma once

#include <string>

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

}  // namespace zelvan::testing
