#include "text/utf8.h"

#include <gtest/gtest.h>

#include "support/utf8_cases.h"

#include <array>
#include <string>

namespace zelvan {
namespace {

using testing::Utf8Case;

class Utf8Replacement : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Replacement, ReplacesEachMaximalSubpart) {
  EXPECT_EQ(to_valid_utf8(GetParam().input), GetParam().expected);
  EXPECT_EQ(to_valid_utf8_copy(GetParam().input), GetParam().expected);
  EXPECT_EQ(is_valid_utf8(GetParam().input), GetParam().input == GetParam().expected);
}

// Whether the stream check, fed `input` in pieces that end at `cuts`, calls it well-formed.
bool well_formed_in_pieces(const std::string& input, std::initializer_list<size_t> cuts) {
  Utf8StreamCheck check;
  for (const size_t cut : cuts) check.advance(std::string_view(input).substr(0, cut));
  check.advance(input);
  return check.well_formed_at_end(input);
}

TEST_P(Utf8Replacement, StreamCheckAgreesWhereverTheInputIsSplit) {
  const std::string& input = GetParam().input;
  const bool well_formed = input == GetParam().expected;
  for (size_t first = 0; first <= input.size(); ++first) {
    EXPECT_EQ(well_formed_in_pieces(input, {first}), well_formed) << first;
    for (size_t second = first; second <= input.size(); ++second)
      EXPECT_EQ(well_formed_in_pieces(input, {first, second}), well_formed)
          << first << " " << second;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Replacement,
                         ::testing::ValuesIn(testing::utf8_replacement_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The fate of each byte, rendered in order, gives the same text as the conversion.
TEST_P(Utf8Replacement, FatesOfTheBytesSpellTheText) {
  const std::string& input = GetParam().input;
  std::string text;
  for (size_t at = 0; at < input.size(); ++at) {
    switch (utf8_fate_at(input, at)) {
      case Utf8Fate::Keep:
        text += input[at];
        break;
      case Utf8Fate::Drop:
        break;
      case Utf8Fate::Replace:
        text += testing::kReplacement;
        break;
    }
  }
  EXPECT_EQ(text, GetParam().expected);
}

TEST(Utf8, ValidPrefixLength) {
  EXPECT_EQ(valid_utf8_prefix("abc\xC3"), 3u);
  EXPECT_EQ(valid_utf8_prefix("abc"), 3u);
}

// The first byte and length of the UTF-8 form of `point`, by the encoding's definition.
struct Encoded {
  unsigned char lead;
  int length;
};

Encoded encode(char32_t point) {
  if (point < 0x80) return {static_cast<unsigned char>(point), 1};
  if (point < 0x800) return {static_cast<unsigned char>(0xC0 | point >> 6), 2};
  if (point < 0x10000) return {static_cast<unsigned char>(0xE0 | point >> 12), 3};
  return {static_cast<unsigned char>(0xF0 | point >> 18), 4};
}

TEST(Utf8, SequenceLengthOfEveryLeadByte) {
  // Each byte that starts the encoding of some scalar value gives that encoding's length; every
  // other byte starts none.
  std::array<int, 256> expected{};
  for (char32_t point = 0; point <= 0x10FFFF; ++point) {
    if (point >= 0xD800 && point <= 0xDFFF) continue;
    const Encoded encoded = encode(point);
    expected[encoded.lead] = encoded.length;
  }
  for (int byte = 0; byte < 256; ++byte)
    EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(byte)), expected[byte]) << byte;
}

}  // namespace
}  // namespace zelvan
