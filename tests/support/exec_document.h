#pragma once

// Exec result lines as tests compare them: whole and byte for byte, except for the duration,
// which differs from run to run. Its form is checked (a float as the tool writes one) and its
// digits are replaced by "D".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvan::testing {

// The length of the float written at `at` in `text` as the tool writes floats (plain digits with
// a point, or scientific notation where plain notation is not used), or 0 when there is none.
size_t float_length(std::string_view text, size_t at);

// The "duration_ms" member that opens an exec line: its value and where the rest of the line (the
// comma after it) starts. Nothing when the line does not open so, with a well-formed float.
struct ExecLineHead {
  double duration_ms = 0;
  size_t rest = 0;
};
std::optional<ExecLineHead> exec_line_head(std::string_view line);

// An exec line with its duration written as "D", and the duration; the line unchanged and -1
// when it has no well-formed duration.
struct NormalisedExecLine {
  std::string shape;
  double duration_ms = -1;
};
NormalisedExecLine normalise_exec_line(const std::string& line);

// `text` with the value of every "duration_ms" member that is a well-formed float written as "D".
std::string with_durations_normalised(const std::string& text);

// The normalised exec line expected of a run; `err` and `out` are the members' text as written
// (escaped, without the quotes).
std::string exec_document(int return_code, const std::string& err, const std::string& out,
                          bool success);

}  // namespace zelvan::testing
