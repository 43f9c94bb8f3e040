#include "result/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zelvan {
namespace {

class StringSink final : public JsonSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void append(std::string_view text) override { out_.append(text); }

 private:
  std::string& out_;
};

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

uint64_t zero_bytes(uint64_t word) { return (word - kOnes) & ~word & kHighs; }

// True when any of the eight bytes is a control byte, a quote or a backslash.
bool word_needs_escape(uint64_t word) {
  const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'))) != 0;
}

bool byte_needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

#ifdef __SSE2__
// One bit per byte of the sixteen at `data` that needs an escape.
unsigned escape_mask(const char* data) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  // A byte is at most 0x1F exactly when its unsigned maximum with 0x1F is 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
#endif

size_t unescaped_run_end(const char* data, size_t size, size_t at) {
#ifdef __SSE2__
  while (at + 16 <= size) {
    const unsigned mask = escape_mask(data + at);
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  while (at + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    if (word_needs_escape(word)) break;
    at += 8;
  }
  while (at < size && !byte_needs_escape(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

std::string_view escape_of(unsigned char byte, char (&scratch)[6]) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::memcpy(scratch, "\\u00", 4);
      scratch[4] = kHex[byte >> 4];
      scratch[5] = kHex[byte & 0xF];
      return std::string_view(scratch, 6);
    }
  }
}

// The escaped form of `text`, without quotes.
void render_string_content(std::string_view text, JsonSink& sink) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t at = 0;
  char scratch[6];
  while (at < size) {
    const size_t run_end = unescaped_run_end(data, size, at);
    if (run_end > at) sink.append(std::string_view(data + at, run_end - at));
    if (run_end == size) break;
    sink.append(escape_of(static_cast<unsigned char>(data[run_end]), scratch));
    at = run_end + 1;
  }
}

void render_into(const JsonValue& value, JsonSink& sink);

void render_array(const JsonValue::Array& array, JsonSink& sink) {
  sink.append("[");
  bool first = true;
  for (const JsonValue& element : array) {
    if (!first) sink.append(",");
    first = false;
    render_into(element, sink);
  }
  sink.append("]");
}

void render_object(const JsonValue::Object& object, JsonSink& sink) {
  sink.append("{");
  bool first = true;
  for (const auto& [key, member] : object) {
    if (!first) sink.append(",");
    first = false;
    render_string(key, sink);
    sink.append(":");
    render_into(member, sink);
  }
  sink.append("}");
}

template <class Integer>
void render_integer(Integer value, JsonSink& sink) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  sink.append(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

struct Renderer {
  JsonSink& sink;
  void operator()(JsonValue::Null) const { sink.append("null"); }
  void operator()(bool value) const { sink.append(value ? "true" : "false"); }
  void operator()(uint64_t value) const { render_integer(value, sink); }
  void operator()(int64_t value) const { render_integer(value, sink); }
  void operator()(double value) const { sink.append(format_float(value)); }
  void operator()(const std::string& value) const { render_string(value, sink); }
  void operator()(const JsonValue::StoredString& value) const {
    sink.append("\"");
    render_string_content(value.head, sink);
    if (value.body) render_string_content(value.body->text(), sink);
    sink.append("\"");
  }
  void operator()(const JsonValue::Array& value) const { render_array(value, sink); }
  void operator()(const JsonValue::Object& value) const { render_object(value, sink); }
};

void render_into(const JsonValue& value, JsonSink& sink) {
  std::visit(Renderer{sink}, value.storage());
}

std::string plain_notation(const ShortestDecimal& decimal) {
  const std::string& digits = decimal.digits;
  const int n = static_cast<int>(digits.size());
  const int e = decimal.exponent;
  std::string text;
  if (e < 0) {
    text.append("0.").append(static_cast<size_t>(-e - 1), '0').append(digits);
  } else if (n > e + 1) {
    text.append(digits, 0, static_cast<size_t>(e + 1)).append(".").append(digits, e + 1);
  } else {
    text.append(digits).append(static_cast<size_t>(e + 1 - n), '0').append(".0");
  }
  return text;
}

std::string scientific_notation(const ShortestDecimal& decimal) {
  std::string text(1, decimal.digits[0]);
  if (decimal.digits.size() > 1) text.append(".").append(decimal.digits, 1);
  text.append(decimal.exponent > 0 ? "e+" : "e-");
  text.append(std::to_string(std::abs(decimal.exponent)));
  return text;
}

}  // namespace

JsonValue JsonValue::integer(int64_t value) {
  if (value >= 0) return unsigned_integer(static_cast<uint64_t>(value));
  return JsonValue(Storage(value));
}

JsonValue JsonValue::floating(double value) {
  if (!std::isfinite(value)) return null();
  return JsonValue(Storage(value));
}

void JsonValue::insert(std::string key, JsonValue value) {
  std::get<Object>(storage_).insert_or_assign(std::move(key), std::move(value));
}

void render_string(std::string_view text, JsonSink& sink) {
  sink.append("\"");
  render_string_content(text, sink);
  sink.append("\"");
}

void render(const JsonValue& value, JsonSink& sink) { render_into(value, sink); }

std::string render(const JsonValue& value) {
  std::string out;
  StringSink sink(out);
  render_into(value, sink);
  return out;
}

ShortestDecimal shortest_decimal(double value) {
  // Scientific form of the shortest round-trip representation: "d.ddde+XX".
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific)
          .ptr;
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e_at = text.find('e');
  ShortestDecimal decimal;
  for (char c : text.substr(0, e_at))
    if (c != '.') decimal.digits += c;
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  const std::string_view exponent = text.substr(e_at + 1);
  const bool negative = exponent[0] == '-';
  int magnitude = 0;
  std::from_chars(exponent.data() + 1, exponent.data() + exponent.size(), magnitude);
  decimal.exponent = negative ? -magnitude : magnitude;
  return decimal;
}

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  const ShortestDecimal decimal = shortest_decimal(value);
  std::string text = value < 0 ? "-" : "";
  const bool plain = decimal.exponent >= -5 && decimal.exponent <= 15;
  text.append(plain ? plain_notation(decimal) : scientific_notation(decimal));
  return text;
}

}  // namespace zelvan
