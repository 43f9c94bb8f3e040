/*
 * Finds the duration in exec lines by its written form and builds lines to compare with.
 * float_length decides whether a number stands at a position; exec_line_head applies it to the
 * start of one line, with_durations_normalised to each key found in a longer text. exec_document
 * writes the expected line with the same "D" in place of the digits, so both sides compare as
 * plain strings.
 */
#include "support/exec_document.h"

#include <cctype>
#include <cstdlib>

namespace zelvan::testing {
namespace {

// Without the opening brace, so that the key is found anywhere in a text.
const std::string_view kDurationKey = "\"duration_ms\":";

// Returns a count, not a position, and 0 when `at` is at or past the end, so callers need no check
// of their own.
size_t digits_at(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end - at;
}

// Plain notation: digits, a point, digits ("0.5", "12.0").
size_t plain_float_length(std::string_view text, size_t at) {
  const size_t whole = digits_at(text, at);
  if (whole == 0 || at + whole >= text.size() || text[at + whole] != '.') return 0;
  // "12.0" has 2 whole digits and 1 of fraction, length 4; "12." has no fraction and gives 0.
  const size_t fraction = digits_at(text, at + whole + 1);
  return fraction == 0 ? 0 : whole + 1 + fraction;
}

// Scientific notation: one digit, optionally a point and digits, "e", a sign, digits ("1e-6",
// "1.5e+16").
size_t scientific_float_length(std::string_view text, size_t at) {
  size_t end = at;
  if (digits_at(text, end) == 0) return 0;
  // Just one digit is passed over, so "15e+16" fails at the "5".
  ++end;
  if (end < text.size() && text[end] == '.') {
    const size_t fraction = digits_at(text, end + 1);
    if (fraction == 0) return 0;
    end += 1 + fraction;
  }
  if (end + 1 >= text.size() || text[end] != 'e' || (text[end + 1] != '+' && text[end + 1] != '-'))
    return 0;
  const size_t exponent = digits_at(text, end + 2);
  return exponent == 0 ? 0 : end + 2 + exponent - at;
}

double value_of(std::string_view text, size_t at, size_t length) {
  // strtod needs a terminated string, which a view does not promise, so the number alone is
  // copied.
  return std::strtod(std::string(text.substr(at, length)).c_str(), nullptr);
}

}  // namespace

size_t float_length(std::string_view text, size_t at) {
  if (const size_t plain = plain_float_length(text, at)) return plain;
  const size_t scientific = scientific_float_length(text, at);
  if (scientific == 0) return 0;
  // Values from 1e-5 up to 1e16 are written in plain notation.
  const double value = value_of(text, at, scientific);
  // "1e-6" lies below the range and gives 4; "1e+3" is 1000, which belongs in plain notation, and
  // gives 0.
  return value >= 1e-5 && value < 1e16 ? 0 : scientific;
}

std::optional<ExecLineHead> exec_line_head(std::string_view line) {
  const std::string_view opening = "{\"duration_ms\":";
  if (line.substr(0, opening.size()) != opening) return std::nullopt;
  const size_t length = float_length(line, opening.size());
  const size_t rest = opening.size() + length;
  // The comma must follow directly. For 2.5 the opening takes 15 bytes and the float 3, so `rest`
  // is 18.
  if (length == 0 || rest >= line.size() || line[rest] != ',') return std::nullopt;
  return ExecLineHead{value_of(line, opening.size(), length), rest};
}

NormalisedExecLine normalise_exec_line(const std::string& line) {
  const auto head = exec_line_head(line);
  if (!head) return {line};
  return {"{\"duration_ms\":D" + line.substr(head->rest), head->duration_ms};
}

std::string with_durations_normalised(const std::string& text) {
  std::string normalised;
  // Everything before `copied` is already in the result. A key without a float moves nothing, so
  // its text is copied along with the next piece.
  size_t copied = 0;
  for (size_t key = text.find(kDurationKey); key != std::string::npos;
       key = text.find(kDurationKey, key + 1)) {
    const size_t value = key + kDurationKey.size();
    const size_t length = float_length(text, value);
    if (length == 0) continue;
    normalised.append(text, copied, value - copied).append("D");
    copied = value + length;
  }
  return normalised.append(text, copied);
}

// Nothing is escaped here, and the order of the members is fixed because lines are compared byte
// for byte.
std::string exec_document(int return_code, const std::string& err, const std::string& out,
                          bool success) {
  return "{\"duration_ms\":D,\"return_code\":" + std::to_string(return_code) + ",\"stderr\":\"" +
         err + "\",\"stdout\":\"" + out + "\",\"success\":" + (success ? "true" : "false") + "}\n";
}

}  // namespace zelvan::testing
