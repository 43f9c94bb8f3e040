/*
 * Runs the tool under an address-space limit and judges how it ended. run_capped_exec turns a case
 * into one command line, runs it and hands the result with the expected line to exact_or_reported,
 * which goes by the exit status: check_line for 0, check_report for 101. Failure travels as text
 * through all of them: an empty string means the run passed, anything else says what went wrong.
 */
#include "support/capped_run.h"

#include <unistd.h>

#include "support/exec_document.h"
#include "support/failure_report.h"
#include "support/temp_dir.h"

namespace zelvan::testing {
namespace {

std::string check_line(const ToolRun& run, const std::string& line_after_duration) {
  if (!run.err.empty()) return "standard error is not empty: " + run.err.substr(0, 300);
  // Compared in place: the line may be hundreds of megabytes long.
  const auto head = exec_line_head(run.out);
  if (!head) return "not an exec line: " + run.out.substr(0, 200);
  const size_t at = head->rest;
  // The comparison runs to the end of the output, so extra bytes after the expected line count as
  // a difference too.
  if (run.out.compare(at, std::string::npos, line_after_duration) != 0) {
    // Length of the common start: ",x" against ",y" gives 1. When one text is the start of the
    // other, the count stops at the shorter one's end, so the substr below stays in range.
    size_t differs = 0;
    while (at + differs < run.out.size() && differs < line_after_duration.size() &&
           run.out[at + differs] == line_after_duration[differs])
      ++differs;
    return "the line differs " + std::to_string(differs) + " bytes after the duration (" +
           std::to_string(run.out.size() - at) + " bytes against " +
           std::to_string(line_after_duration.size()) + "): " + run.out.substr(at + differs, 80);
  }
  return "";
}

std::string check_report(const ToolRun& run, const std::string& message) {
  if (!run.out.empty())
    return "status 101 with something on standard output: " + run.out.substr(0, 200);
  const std::string thread = "\nthread 'main' (" + std::to_string(run.pid) + ") panicked at ";
  // The search starts behind the header, so the location cannot get a negative length; output
  // shorter than the header simply finds nothing.
  const size_t location_end = run.err.find(":\n", thread.size());
  if (run.err.compare(0, thread.size(), thread) != 0 || location_end == std::string::npos)
    return "not an internal-failure report: " + run.err;
  // The location is the source file and its line and column, which move with the code.
  const std::string location = run.err.substr(thread.size(), location_end - thread.size());
  if (location.find(".cpp:") == std::string::npos) return "no source location in: " + run.err;
  const std::string rest = run.err.substr(location_end + 2);
  // Running out of memory is the surroundings' doing: the last line says what to do about it.
  if (rest != message + "\n" + kEnvironmentHint) return "a different report: " + run.err;
  return "";
}

}  // namespace

std::string exact_or_reported(const ToolRun& run, const std::string& line_after_duration,
                              const std::string& report_message) {
  // Asked first, so that a hung run is not judged by its exit status.
  if (run.hung) return "the run hung";
  if (run.exit_status == 0) return check_line(run, line_after_duration);
  if (run.exit_status == 101) return check_report(run, report_message);
  return "exit status " + std::to_string(run.exit_status) + ", signal " +
         std::to_string(run.signal) + ": " + run.err.substr(0, 300);
}

std::string exec_line_after_duration(const std::string& stdout_literal_body,
                                     const std::string& stderr_literal_body) {
  return ",\"return_code\":0,\"stderr\":\"" + stderr_literal_body + "\",\"stdout\":\"" +
         stdout_literal_body + "\",\"success\":true}\n";
}

std::string run_capped_exec(const CappedCase& c) {
  const TempDir directory("capped");
  const std::string mark = directory / "written";
  bool marks = false;
  ToolInvocation invocation;
  invocation.argv = {"zelvan-proc", "exec", "--cmd", helper_path("exec_child")};
  for (const std::string& word : c.child) {
    marks = marks || word == "MARK";
    // Each word needs an --arg of its own; "MARK" becomes the path inside the temporary directory.
    invocation.argv.insert(invocation.argv.end(), {"--arg", word == "MARK" ? mark : word});
  }
  if (c.stdin_bytes > 0) {
    invocation.argv.push_back("--stdin-pipe");
    invocation.stdin_data.assign(c.stdin_bytes, 'i');
  }
  invocation.max_address_space = c.address_space;
  const ToolRun run = run_tool(invocation);
  // For any other status the line stays empty, since exact_or_reported reads it only for status 0.
  const std::string line =
      run.exit_status == 0
          ? exec_line_after_duration(c.stdout_body(), c.stderr_body ? c.stderr_body() : "")
          : "";
  std::string failure = exact_or_reported(run, line, c.report);
  // A correct out-of-memory report has passed up to here; a case with room enough must not end
  // that way.
  if (failure.empty() && c.must_be_whole && run.exit_status != 0) failure = "not whole: " + run.err;
  // A reader that can hold no more still drains its pipe, so the child gets to its end.
  if (marks && ::unlink(mark.c_str()) != 0) failure += " the child did not get to write everything";
  return failure;
}

std::string repeated(const std::string& unit, size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

std::string alphabet_pattern(size_t size) {
  std::string text(size, 'a');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

}  // namespace zelvan::testing
