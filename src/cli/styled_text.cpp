/*
 * Collects text as spans tagged with a role and turns them into one string at the end. The choice
 * between coloured and plain output is made at rendering, so the same spans serve both.
 */
#include "cli/styled_text.h"

namespace zelvan {
namespace {

// The start sequence of each role; an empty one means the role is written plain.
std::string_view start_sequence(Role role) {
  switch (role) {
    case Role::Header:
    case Role::Usage:
      return "\x1b[1m\x1b[4m";
    case Role::Error:
      return "\x1b[1m\x1b[31m";
    case Role::Literal:
      return "\x1b[1m";
    case Role::Valid:
      return "\x1b[32m";
    case Role::Invalid:
      return "\x1b[33m";
    case Role::Plain:
    case Role::Placeholder:
    case Role::Context:
      break;
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

StyledText& StyledText::add(Role role, std::string_view text) {
  // Empty text leaves no span, so rendering writes no escape sequences around nothing.
  if (!text.empty()) spans_.push_back(Span{role, std::string(text)});
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  spans_.insert(spans_.end(), other.spans_.begin(), other.spans_.end());
  return *this;
}

void StyledText::trim_end() {
  while (!spans_.empty()) {
    std::string& text = spans_.back().text;
    // Blanks may run across spans: "a \n" followed by "\n" loses its last span, then shrinks to
    // "a".
    const size_t keep = text.find_last_not_of(" \n");
    if (keep != std::string::npos) {
      text.resize(keep + 1);
      return;
    }
    spans_.pop_back();
  }
}

std::string StyledText::render(bool colour) const {
  std::string out;
  for (const Span& span : spans_) {
    const std::string_view start = colour ? start_sequence(span.role) : "";
    out += start;
    out += span.text;
    // Resetting after each styled span keeps its look from leaking into the next one.
    if (!start.empty()) out += kReset;
  }
  return out;
}

}  // namespace zelvan
