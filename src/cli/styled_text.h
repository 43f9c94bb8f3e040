#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvan {

// What a piece of help or error text is; with colour on, the role decides its look.
enum class Role {
  Plain,
  Header,       // section headings
  Usage,        // "Usage:"
  Error,        // "error:"
  Literal,      // program, subcommand and option names
  Placeholder,  // value names, "[OPTIONS]"
  Valid,        // "tip:", suggested names, missing options
  Invalid,      // the offending word, value or option
  Context,      // "[default: ...]"
};

struct Span {
  Role role;
  std::string text;
};

// Text built from spans, written with or without the escape sequences of their roles.
class StyledText {
 public:
  StyledText& add(Role role, std::string_view text);
  StyledText& plain(std::string_view text) { return add(Role::Plain, text); }
  StyledText& append(const StyledText& other);

  // Removes trailing blanks and line feeds.
  void trim_end();

  std::string render(bool colour) const;
  const std::vector<Span>& spans() const { return spans_; }

 private:
  std::vector<Span> spans_;
};

}  // namespace zelvan
