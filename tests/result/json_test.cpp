#include "result/render.h"

#include <gtest/gtest.h>

#include "support/case_names.h"
#include "support/pattern.h"
#include "support/utf8_cases.h"
#include "text/utf8.h"

#include <cmath>
#include <limits>
#include <string>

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

// Laid out by hand, as a table.
// clang-format off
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
        FloatCase{-std::numeric_limits<double>::infinity(), "null"}),
    [](const auto& info) { return "value_" + testing::case_name(info.param.value); });
// clang-format on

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
  const std::string text =
      std::string("a\nb\tc\"d\\e\x1b") + "f/\x7f\b\f\r" + '\0' + "\x01\x1f\xEF\xBF\xBD\xC3\xA9";
  EXPECT_EQ(
      render(JsonValue::string(text)),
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
  // One escape to a line.
  // clang-format off
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
  }
  // clang-format on
  if (byte >= 0x20) return std::string(1, static_cast<char>(byte));
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
}

struct CollectingSink final : JsonSink {
  void append(std::string_view text) override { out.append(text); }
  std::string out;
};

// By every way of rendering plain text this processor runs.
TEST(JsonRendering, EveryByteValueAtEveryOffsetOfTheScan) {
  // Fillers below and above 0x80, so that no byte is misread through a signed comparison.
  // The lengths reach the scan by blocks, by chunks and byte by byte.
  for (size_t kernel = 0; kernel < render_kernel_count(); ++kernel) {
    for (const char filler : {'x', '\xA9'}) {
      for (int value = 0; value < 256; ++value) {
        for (size_t offset = 0; offset < 200; ++offset) {
          std::string text(offset < 34 ? 40 : 200, filler);
          text[offset] = static_cast<char>(value);
          std::string expected = "\"";
          for (const char byte : text)
            expected += reference_escape(static_cast<unsigned char>(byte));
          expected += "\"";
          CollectingSink sink;
          render_string_by(kernel, text, sink);
          ASSERT_EQ(sink.out, expected) << value << " at " << offset << " by kernel " << kernel;
        }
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
  for (size_t kernel = 0; kernel < render_kernel_count(); ++kernel) {
    CollectingSink by_kernel;
    render_string_by(kernel, text, by_kernel);
    EXPECT_TRUE(by_kernel.out == expected) << kernel;
  }
}

struct FixedText final : TextStorage {
  explicit FixedText(std::string text, size_t prefix = 0) : held(std::move(text)), prefix(prefix) {}
  std::string_view bytes() const override { return held; }
  size_t well_formed_prefix() const override { return prefix; }
  std::string held;
  size_t prefix;
};

std::string repaired_literal(const std::string& bytes, size_t well_formed_prefix) {
  CollectingSink sink;
  render_repaired_string(bytes, well_formed_prefix, sink);
  return sink.out;
}

class RepairWhileRendering : public ::testing::TestWithParam<testing::Utf8Case> {};

// Each case at every offset from the start of the text, so that its sequences straddle the
// scanner's 16- and 64-byte blocks and the switch from the first bytes to the blocks and from
// the blocks to the last bytes; with the clean head known well-formed, and not.
TEST_P(RepairWhileRendering, ReplacesEachMaximalSubpartWhereverItFalls) {
  const std::string& input = GetParam().input;
  const std::string& expected = GetParam().expected;
  for (const size_t head :
       {0, 1, 2, 3, 13, 15, 16, 17, 31, 47, 61, 62, 63, 64, 65, 79, 127, 128, 141}) {
    for (const size_t tail : {0, 1, 3, 64, 130}) {
      const std::string bytes = std::string(head, 'h') + input + std::string(tail, '\t');
      const std::string text = std::string(head, 'h') + expected + std::string(tail, '\t');
      const std::string wanted = render(JsonValue::string(text));
      EXPECT_EQ(repaired_literal(bytes, 0), wanted) << head << " " << tail;
      EXPECT_EQ(repaired_literal(bytes, head), wanted) << head << " " << tail;
    }
  }
  // Repeated back to back, the case meets itself across every block boundary.
  std::string bytes;
  std::string text;
  while (bytes.size() < 3000) {
    bytes += input + "\"";
    text += expected + "\"";
  }
  EXPECT_EQ(repaired_literal(bytes, 0), render(JsonValue::string(text)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairWhileRendering,
                         ::testing::ValuesIn(testing::utf8_replacement_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Against the conversion into a copy: random bytes, ill-formed floods, text with stray bytes,
// each long enough to cross the renderer's staging area several times.
TEST(RepairWhileRendering, AgreesWithTheConvertedCopyOnLongInputs) {
  const std::string utf8_parts =
      "a\n\"\xC2\xDF\xE0\xED\xEF\xF0\xF4\x80\x8F\x90\x9F\xA0\xBF\xC0\xF5\xFF";
  std::string text_with_strays;
  for (int line = 0; text_with_strays.size() < 300000; ++line) {
    text_with_strays +=
        "caf\xC3\xA9 \xE2\x82\xAC line " + std::to_string(line) + "\t\xF0\x9F\x98\x80\n";
    if (line % 37 == 5) text_with_strays += "\xFF\xE2\x82 \xC0\xAF";
  }
  std::string valid_then_cut = std::string(200000, '\xFF');
  valid_then_cut.insert(0, "\xE2\x82\xAC");
  const std::vector<std::string> inputs = {testing::drawn_bytes(1, 300000),
                                           testing::drawn_bytes(2, 300000, utf8_parts),
                                           testing::drawn_bytes(3, 4097, utf8_parts),
                                           std::string(200000, '\xFF'),
                                           std::string(100000, '\x80'),
                                           text_with_strays,
                                           valid_then_cut};
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& bytes = inputs[i];
    const std::string wanted = render(JsonValue::string(to_valid_utf8_copy(bytes)));
    EXPECT_TRUE(repaired_literal(bytes, 0) == wanted) << "input " << i;
    EXPECT_TRUE(repaired_literal(bytes, valid_utf8_prefix(bytes)) == wanted) << "input " << i;
  }
}

TEST(JsonRendering, StoredStringsRenderLikeTheSameText) {
  const std::string head = "Command \"timed\" out\n";
  const std::string body = std::string(100, 'a') + "\t\x01\xC3\xA9\\";
  const auto storage = std::make_shared<const FixedText>(body, body.size());
  EXPECT_EQ(render(JsonValue::stored_string(storage)), render(JsonValue::string(body)));
  EXPECT_EQ(render(JsonValue::stored_string(storage, head)),
            render(JsonValue::string(head + body)));
  EXPECT_EQ(render(JsonValue::stored_string(nullptr, head)), render(JsonValue::string(head)));
  EXPECT_EQ(render(JsonValue::stored_string(nullptr)), "\"\"");
  // Copies of a document share the text instead of duplicating it.
  ResultObject document = JsonValue::object();
  document.insert("stdout", JsonValue::stored_string(storage));
  const ResultObject copy = document;
  EXPECT_EQ(storage.use_count(), 3);
  EXPECT_EQ(render(copy), "{\"stdout\":" + render(JsonValue::string(body)) + "}");
  // Bytes that are not all well-formed render as their text; the head is not part of them.
  const auto ill_formed = std::make_shared<const FixedText>("\x80\xC3\xA9\xE2\x82", 0);
  EXPECT_EQ(
      render(JsonValue::stored_string(ill_formed, head)),
      render(JsonValue::string(head + testing::kReplacement + "\xC3\xA9" + testing::kReplacement)));
}

TEST(JsonRendering, DocumentIsCompactWithKeysInByteOrder) {
  ResultObject result = JsonValue::object();
  result.insert("success", JsonValue::boolean(false));
  result.insert("stdout", JsonValue::string("out\n"));
  result.insert("stderr", JsonValue::string("err"));
  result.insert("return_code", JsonValue::integer(3));
  result.insert("duration_ms", JsonValue::floating(2.75));
  result.insert("\xC3\xA9", JsonValue::null());
  result.insert("Z",
                JsonValue::array({JsonValue::integer(1), JsonValue::array(), JsonValue::object()}));
  result.insert("success", JsonValue::boolean(true));  // replaces
  EXPECT_EQ(render(result),
            "{\"Z\":[1,[],{}],\"duration_ms\":2.75,\"return_code\":3,\"stderr\":\"err\","
            "\"stdout\":\"out\\n\",\"success\":true,\"\xC3\xA9\":null}");
  EXPECT_EQ(render(JsonValue::object()), "{}");
}

}  // namespace
}  // namespace zelvan
