#include "result/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelvan {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

class FloatRendering : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatRendering, MatchesTheNotationRule) {
  EXPECT_EQ(render(JsonValue::floating(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FloatRendering,
    ::testing::Values(
        FloatCase{0.5, "0.5"}, FloatCase{12.0, "12.0"}, FloatCase{1234.5678, "1234.5678"},
        FloatCase{0.00001, "0.00001"}, FloatCase{0.000001, "1e-6"}, FloatCase{1e16, "1e+16"},
        FloatCase{123456789012345680.0, "1.2345678901234568e+17"},
        FloatCase{0.00123, "0.00123"}, FloatCase{123.45, "123.45"}, FloatCase{1200.0, "1200.0"},
        FloatCase{7.0, "7.0"}, FloatCase{1.5e16, "1.5e+16"}, FloatCase{1.5e-7, "1.5e-7"},
        // both sides of the notation boundaries
        FloatCase{1.5e-5, "0.000015"}, FloatCase{1.5e-6, "1.5e-6"},
        FloatCase{1e15, "1000000000000000.0"}, FloatCase{1.2345e15, "1234500000000000.0"},
        FloatCase{9.999999999999998e15, "9999999999999998.0"},
        FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{-2.75, "-2.75"},
        FloatCase{-1e-7, "-1e-7"}, FloatCase{5e-324, "5e-324"},
        FloatCase{1.7976931348623157e308, "1.7976931348623157e+308"},
        FloatCase{0.1 + 0.2, "0.30000000000000004"},
        FloatCase{std::numeric_limits<double>::quiet_NaN(), "null"},
        FloatCase{std::numeric_limits<double>::infinity(), "null"},
        FloatCase{-std::numeric_limits<double>::infinity(), "null"}));

TEST(JsonRendering, IntegersKeepTheirForm) {
  EXPECT_EQ(render(JsonValue::integer(-1)), "-1");
  EXPECT_EQ(render(JsonValue::integer(0)), "0");
  EXPECT_EQ(render(JsonValue::unsigned_integer(4294967295u)), "4294967295");
  EXPECT_EQ(render(JsonValue::unsigned_integer(18446744073709551615u)), "18446744073709551615");
  EXPECT_EQ(render(JsonValue::integer(std::numeric_limits<int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(render(JsonValue::floating(5.0)), "5.0");
}

TEST(JsonRendering, StringsEscapeOnlyWhatJsonRequires) {
  const std::string text = std::string("a\nb\tc\"d\\e\x1b" "f/\x7f\b\f\r") + '\0' +
                           "\x01\x1f\xEF\xBF\xBD\xC3\xA9";
  EXPECT_EQ(render(JsonValue::string(text)),
            "\"a\\nb\\tc\\\"d\\\\e\\u001bf/\x7f\\b\\f\\r\\u0000\\u0001\\u001f\xEF\xBF\xBD\xC3\xA9\"");
  EXPECT_EQ(render(JsonValue::string("")), "\"\"");
  // Long runs cross the word-at-a-time scan; escapes at every offset of a word.
  for (size_t offset = 0; offset < 17; ++offset) {
    std::string s(offset, 'x');
    s += '"';
    s += std::string(20, 'y');
    std::string expected = "\"";
    expected.append(offset, 'x').append("\\\"").append(20, 'y').append("\"");
    EXPECT_EQ(render(JsonValue::string(s)), expected);
  }
}

// The escape of one byte, written out case by case, to check the scanning writer against.
std::string reference_escape(unsigned char byte) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
  }
  if (byte >= 0x20) return std::string(1, static_cast<char>(byte));
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
}

struct CollectingSink final : JsonSink {
  void append(std::string_view text) override { out.append(text); }
  std::string out;
};

TEST(JsonRendering, EveryByteValueAtEveryOffsetOfTheScan) {
  // Fillers below and above 0x80, so that no byte is misread through a signed comparison.
  // The lengths reach the scan by blocks, by chunks and byte by byte.
  for (const char filler : {'x', '\xA9'}) {
    for (int value = 0; value < 256; ++value) {
      for (size_t offset = 0; offset < 200; ++offset) {
        std::string text(offset < 34 ? 40 : 200, filler);
        text[offset] = static_cast<char>(value);
        std::string expected = "\"";
        for (const char byte : text) expected += reference_escape(static_cast<unsigned char>(byte));
        expected += "\"";
        CollectingSink sink;
        render_string(text, sink);
        ASSERT_EQ(sink.out, expected) << value << " at " << offset;
      }
    }
  }
}

TEST(JsonRendering, LongTextsComeOutWholeInAnyPieces) {
  // Several times the writer's staging area, with escapes, multi-byte text and long clean runs.
  std::string text;
  for (unsigned i = 0; text.size() < 400 * 1024; ++i) {
    text += "line \"" + std::to_string(i) + "\"\t\xC3\xA9\x1b\\";
    text.append(i % 97, 'z');
    if (i % 1000 == 0) text.append(70 * 1024, 'w');
    text += '\n';
  }
  std::string expected = "\"";
  for (const char byte : text) expected += reference_escape(static_cast<unsigned char>(byte));
  expected += "\"";
  CollectingSink sink;
  render_string(text, sink);
  EXPECT_TRUE(sink.out == expected);
}

struct FixedText final : TextStorage {
  explicit FixedText(std::string text) : bytes(std::move(text)) {}
  std::string_view text() const override { return bytes; }
  std::string bytes;
};

TEST(JsonRendering, StoredStringsRenderLikeTheSameText) {
  const std::string head = "Command \"timed\" out\n";
  const std::string body = std::string(100, 'a') + "\t\x01\xC3\xA9\\";
  const auto storage = std::make_shared<const FixedText>(body);
  EXPECT_EQ(render(JsonValue::stored_string(storage)), render(JsonValue::string(body)));
  EXPECT_EQ(render(JsonValue::stored_string(storage, head)), render(JsonValue::string(head + body)));
  EXPECT_EQ(render(JsonValue::stored_string(nullptr, head)), render(JsonValue::string(head)));
  EXPECT_EQ(render(JsonValue::stored_string(nullptr)), "\"\"");
  // Copies of a document share the text instead of duplicating it.
  ResultObject document = JsonValue::object();
  document.insert("stdout", JsonValue::stored_string(storage));
  const ResultObject copy = document;
  EXPECT_EQ(storage.use_count(), 3);
  EXPECT_EQ(render(copy), "{\"stdout\":" + render(JsonValue::string(body)) + "}");
}

TEST(JsonRendering, DocumentIsCompactWithKeysInByteOrder) {
  ResultObject result = JsonValue::object();
  result.insert("success", JsonValue::boolean(false));
  result.insert("stdout", JsonValue::string("out\n"));
  result.insert("stderr", JsonValue::string("err"));
  result.insert("return_code", JsonValue::integer(3));
  result.insert("duration_ms", JsonValue::floating(2.75));
  result.insert("\xC3\xA9", JsonValue::null());
  result.insert("Z", JsonValue::array({JsonValue::integer(1), JsonValue::array(), JsonValue::object()}));
  result.insert("success", JsonValue::boolean(true));  // replaces
  EXPECT_EQ(render(result),
            "{\"Z\":[1,[],{}],\"duration_ms\":2.75,\"return_code\":3,\"stderr\":\"err\","
            "\"stdout\":\"out\\n\",\"success\":true,\"\xC3\xA9\":null}");
  EXPECT_EQ(render(JsonValue::object()), "{}");
}

TEST(ShortestDecimal, GivesDigitsAndExponent) {
  const ShortestDecimal d = shortest_decimal(2.5);
  EXPECT_EQ(d.digits, "25");
  EXPECT_EQ(d.exponent, 0);
  const ShortestDecimal big = shortest_decimal(300.0);
  EXPECT_EQ(big.digits, "3");
  EXPECT_EQ(big.exponent, 2);
}

}  // namespace
}  // namespace zelvan
