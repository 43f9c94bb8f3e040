/*
 * Reads one flat JSON object with a cursor that only moves forward. read_result_line strips the
 * line feed, then takes key, colon and value in turn until no comma follows. Values are told apart
 * by their first byte: a quote starts a string, otherwise the literal text is taken as it stands,
 * without a check that it is a number or a word.
 */
#include "support/json_reader.h"

#include <cstdlib>

namespace zelvan::testing {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  // The cursor moves only on a match, so after a false the caller can try something else at the
  // same byte.
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool at_end() const { return at_ == text_.size(); }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be negative
      // and pass for a control byte.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      c = text_[at_++];
      switch (c) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return std::nullopt;
          const long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
          if (code >= 0x80) return std::nullopt;  // the tool only escapes control bytes
          // A code below 0x80 is a single byte in UTF-8: "001b" becomes the byte 27.
          out += static_cast<char>(code);
          at_ += 4;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    if (!take('"')) return std::nullopt;
    return out;
  }

  std::optional<std::string> scalar() {
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}') ++at_;
    // The separator is left for the caller: "2.75," gives "2.75" and the comma is next. No text at
    // all gives nothing.
    if (at_ == start) return std::nullopt;
    return text_.substr(start, at_ - start);
  }

 private:
  // A reference, so the text must outlive the reader.
  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::map<std::string, JsonMember>> read_result_line(const std::string& line) {
  if (line.empty() || line.back() != '\n') return std::nullopt;
  const std::string body = line.substr(0, line.size() - 1);
  Reader reader(body);
  std::map<std::string, JsonMember> members;
  if (!reader.take('{')) return std::nullopt;
  // Handled apart, because the loop below demands at least one member.
  if (reader.take('}')) return reader.at_end() ? std::optional(members) : std::nullopt;
  do {
    // After a comma a key must follow, so a comma before the closing brace is refused.
    auto key = reader.string();
    if (!key || !reader.take(':')) return std::nullopt;
    JsonMember member;
    if (auto text = reader.string()) {
      member = {true, std::move(*text)};
    } else if (auto literal = reader.scalar()) {
      member = {false, std::move(*literal)};
    } else {
      return std::nullopt;
    }
    // When a key comes twice, the later value wins.
    members[*key] = std::move(member);
  } while (reader.take(','));
  if (!reader.take('}') || !reader.at_end()) return std::nullopt;
  return members;
}

}  // namespace zelvan::testing
