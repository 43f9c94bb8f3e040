#include "support/capped_run.h"

#include <cctype>

namespace zelvan::testing {
namespace {

constexpr const char* kBacktraceHint =
    "note: this is a bug in zelvan-proc; run the same command under gdb with 'catch throw' to see "
    "a backtrace\n";

// Whether `text` from `at` is digits, a point and digits, followed by a comma; moves `at` onto it.
bool skip_duration(const std::string& text, size_t& at) {
  const auto digits = [&] {
    const size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > from;
  };
  if (!digits() || at >= text.size() || text[at] != '.') return false;
  ++at;
  return digits() && at < text.size() && text[at] == ',';
}

std::string check_line(const ToolRun& run, const std::string& line_after_duration) {
  if (!run.err.empty()) return "standard error is not empty: " + run.err.substr(0, 300);
  const std::string head = "{\"duration_ms\":";
  size_t at = head.size();
  if (run.out.compare(0, head.size(), head) != 0 || !skip_duration(run.out, at))
    return "not an exec line: " + run.out.substr(0, 200);
  if (run.out.compare(at, std::string::npos, line_after_duration) != 0) {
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
  if (!run.out.empty()) return "status 101 with something on standard output: " + run.out.substr(0, 200);
  const std::string thread = "\nthread 'main' (" + std::to_string(run.pid) + ") panicked at ";
  const size_t location_end = run.err.find(":\n", thread.size());
  if (run.err.compare(0, thread.size(), thread) != 0 || location_end == std::string::npos)
    return "not an internal-failure report: " + run.err;
  // The location is the source file and its line and column, which move with the code.
  const std::string location = run.err.substr(thread.size(), location_end - thread.size());
  if (location.find(".cpp:") == std::string::npos) return "no source location in: " + run.err;
  const std::string rest = run.err.substr(location_end + 2);
  if (rest != message + "\n" + kBacktraceHint) return "a different report: " + run.err;
  return "";
}

}  // namespace

std::string exact_or_reported(const ToolRun& run, const std::string& line_after_duration,
                              const std::string& report_message) {
  if (run.hung) return "the run hung";
  if (run.exit_status == 0) return check_line(run, line_after_duration);
  if (run.exit_status == 101) return check_report(run, report_message);
  return "exit status " + std::to_string(run.exit_status) + ", signal " + std::to_string(run.signal) +
         ": " + run.err.substr(0, 300);
}

std::string exec_line_after_duration(const std::string& stdout_literal_body,
                                     const std::string& stderr_literal_body) {
  return ",\"return_code\":0,\"stderr\":\"" + stderr_literal_body + "\",\"stdout\":\"" +
         stdout_literal_body + "\",\"success\":true}\n";
}

}  // namespace zelvan::testing
