#include "sys/utf8.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
  std::string input;
  std::string expected;
};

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
      EXPECT_EQ(well_formed_in_pieces(input, {first, second}), well_formed) << first << " " << second;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Replacement,
    ::testing::Values(
        Utf8Case{"", ""}, Utf8Case{"plain ascii text", "plain ascii text"},
        Utf8Case{std::string("nul\0ctl\x01", 8), std::string("nul\0ctl\x01", 8)},
        Utf8Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Utf8Case{"a\xFF" "b", std::string("a") + R + "b"},
        // A truncated sequence is one maximal subpart.
        Utf8Case{"\xE2\x82", R}, Utf8Case{"\xF0\x9F\x98" "x", std::string(R) + "x"},
        // Overlong, surrogate and out-of-range leads: each byte on its own.
        Utf8Case{"\xC0\xAF", std::string(R) + R}, Utf8Case{"\xE0\x80\xAF", std::string(R) + R + R},
        Utf8Case{"\xED\xA0\x80", std::string(R) + R + R},
        Utf8Case{"\xF4\x90\x80\x80", std::string(R) + R + R + R},
        Utf8Case{"\xF5\x80", std::string(R) + R},
        // The example of the Unicode Standard (Table 3-8).
        Utf8Case{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                 std::string("a") + R + R + R + "b" + R + "c" + R + R + "d"},
        // Sequences of every length between ASCII runs, and a fault after them.
        Utf8Case{"ab\xC3\xA9" "cdefghijklmnopqrstu\xE2\x82\xAC" "v\xF0\x9F\x98\x80",
                 "ab\xC3\xA9" "cdefghijklmnopqrstu\xE2\x82\xAC" "v\xF0\x9F\x98\x80"},
        Utf8Case{"\xC3\xA9" "0123456789abcdefghij\xC3", std::string("\xC3\xA9" "0123456789abcdefghij") + R},
        // A long valid prefix before the first fault.
        Utf8Case{std::string(100, 'x') + "\x80" + std::string(9, 'y'),
                 std::string(100, 'x') + R + std::string(9, 'y')}));

TEST(Utf8, ValidPrefixLength) {
  EXPECT_EQ(valid_utf8_prefix("abc\xC3"), 3u);
  EXPECT_EQ(valid_utf8_prefix("abc"), 3u);
}

}  // namespace
}  // namespace zelvan
