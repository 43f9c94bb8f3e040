// Feeds arbitrary bytes through the UTF-8 conversion (whole and piece by piece) and the JSON
// string writer and checks what callers rely on: the text is valid UTF-8, valid input passes
// unchanged, the rendered literal holds no raw control byte and reads back to exactly the
// converted text, and rendering the raw bytes (repaired as they are written, from any
// well-formed prefix on) gives the same literal. Every UTF-8 kernel the processor runs finds the
// same valid prefix as the plain one, of the input and of the input behind a run of ASCII that
// puts its bytes at another place of the wide kernels' steps; every way of rendering text the
// processor runs writes the same literal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "result/render.h"
#include "text/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  std::abort();
}

// A JSON string-literal reader written apart from the writer: only the escapes the writer may
// produce are accepted.
std::string unescape(const std::string& literal) {
  require(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
  std::string text;
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    const char c = literal[i];
    require(static_cast<unsigned char>(c) >= 0x20 && c != '"');
    if (c != '\\') {
      text += c;
      continue;
    }
    const char e = literal[++i];
    switch (e) {
      case '"':
        text += '"';
        break;
      case '\\':
        text += '\\';
        break;
      case 'b':
        text += '\b';
        break;
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'f':
        text += '\f';
        break;
      case 'r':
        text += '\r';
        break;
      case 'u': {
        require(literal.compare(i + 1, 2, "00") == 0);
        const int value = hex_value(literal[i + 3]) * 16 + hex_value(literal[i + 4]);
        require(value < 0x20);
        text += static_cast<char>(value);
        i += 4;
        break;
      }
      default:
        std::abort();
    }
  }
  return text;
}

// Checks the input piece by piece, cut where its own bytes say, as a capture would as reads
// arrive: the verdict must equal the whole-input check.
bool valid_when_checked_in_pieces(const std::string& input) {
  zelvan::Utf8StreamCheck check;
  size_t end = 0;
  while (end < input.size()) {
    end = std::min(input.size(), end + 1 + static_cast<unsigned char>(input[end]) % 7);
    check.advance(std::string_view(input).substr(0, end));
  }
  return check.well_formed_at_end(input);
}

struct StringSink final : zelvan::JsonSink {
  void append(std::string_view text) override { out.append(text); }
  std::string out;
};

std::string repaired_literal(const std::string& bytes, size_t well_formed_prefix) {
  StringSink sink;
  zelvan::render_repaired_string(bytes, well_formed_prefix, sink);
  return sink.out;
}

void require_kernels_agree(std::string_view bytes) {
  const auto kernels = zelvan::utf8_kernels();
  const size_t plain = kernels.front().valid_prefix(bytes);
  for (const zelvan::Utf8Kernel& kernel : kernels) require(kernel.valid_prefix(bytes) == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  require_kernels_agree(input);
  require_kernels_agree(std::string(size % 64 + 1, 'a') + input);
  const bool was_valid = zelvan::is_valid_utf8(input);
  require(valid_when_checked_in_pieces(input) == was_valid);
  require(zelvan::to_valid_utf8_copy(input) == zelvan::to_valid_utf8(input));
  const std::string text = zelvan::to_valid_utf8(input);
  require(zelvan::is_valid_utf8(text));
  require(was_valid == (text == input));
  require(text.size() <= input.size() * 3);
  const std::string literal = zelvan::render(zelvan::JsonValue::string(text));
  require(unescape(literal) == text);
  for (size_t kernel = 0; kernel < zelvan::render_kernel_count(); ++kernel) {
    StringSink by_kernel;
    zelvan::render_string_by(kernel, text, by_kernel);
    require(by_kernel.out == literal);
  }
  require(repaired_literal(input, 0) == literal);
  require(repaired_literal(input, zelvan::valid_utf8_prefix(input)) == literal);
  return 0;
}
