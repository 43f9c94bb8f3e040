#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace zelvan {

// Gathers pieces of text in a fixed area of its own and hands them to `output` (called with a
// std::string_view) when the area cannot take the next piece; a piece at least as large as the
// area goes straight out after what was gathered before it, so large text is never copied. It
// allocates nothing, which the failure reports need where memory has run out. The result
// renderer stages its strings differently (result/staged_text.h): its area is sized by the text
// at run time and its vector kernels write into it directly.
template <size_t Size, class Output>
class BufferedText {
 public:
  explicit BufferedText(Output output) : output_(std::move(output)) {}
  BufferedText(const BufferedText&) = delete;
  BufferedText& operator=(const BufferedText&) = delete;

  void append(std::string_view piece) {
    if (piece.size() > Size - used_) {
      flush();
      if (piece.size() >= Size) {
        output_(piece);
        return;
      }
    }
    std::memcpy(area_ + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  BufferedText& operator<<(std::string_view piece) {
    append(piece);
    return *this;
  }
  BufferedText& operator<<(long number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    append(std::string_view(digits, static_cast<size_t>(end - digits)));
    return *this;
  }

  // Hands on what is gathered.
  void flush() {
    if (used_ > 0) output_(std::string_view(area_, used_));
    used_ = 0;
  }

  const Output& output() const { return output_; }

 private:
  Output output_;
  size_t used_ = 0;
  char area_[Size];
};

}  // namespace zelvan
