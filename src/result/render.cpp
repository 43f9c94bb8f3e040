#include "result/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "result/staged_text.h"
#include "text/byte_scan.h"
#include "text/decimal.h"
#include "text/processor.h"
#include "text/simd16.h"
#include "text/utf8.h"
#include "text/utf8_fate_simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

#if ZELVAN_SIMD16
// Renders the 64 bytes at `block` at `out` and returns the new end. The clean stretches between
// escapes are copied 64 bytes at a time whatever their length, the excess being overwritten by
// what follows, so a block costs no branch per byte, and where the next block starts does not
// depend on where this one's escapes fall. Reads up to 127 bytes from `block`; writes up to
// StagedText::kBlockRoom bytes at `out`.
char* render_block(const char* block, char* out) {
  size_t from = 0;
  for (uint64_t mask = byte_scan::escape_mask64(block); mask != 0; mask &= mask - 1) {
    const size_t escaped = static_cast<size_t>(__builtin_ctzll(mask));
    byte_scan::copy64(out, block + from);
    out += escaped - from;
    const Escape& escape = kEscapes[static_cast<unsigned char>(block[escaped])];
    std::memcpy(out, escape.text, sizeof escape.text);
    out += escape.length;
    from = escaped + 1;
  }
  byte_scan::copy64(out, block + from);
  return out + (64 - from);
}

// Makes sure a whole block fits below the staging area's limit, and returns where to write.
char* room_for_block(StagedText& staged, char* out) {
  if (out <= staged.block_limit()) return out;
  staged.set_end(out);
  staged.flush();
  return staged.end();
}

// Renders `text` in 64-byte blocks while 128 bytes remain (a copy may read 64 bytes from any
// place in a block), and returns where the rest starts.
// The write position is kept in a local: stores through a char pointer could alias a member,
// which would make the compiler reload it after every store.
size_t render_blocks(std::string_view text, StagedText& staged) {
  const char* data = text.data();
  size_t at = 0;
  char* out = staged.end();
  for (; at + 128 <= text.size(); at += 64) {
    out = room_for_block(staged, out);
    byte_scan::prefetch_ahead(data + at);
    out = render_block(data + at, out);
  }
  staged.set_end(out);
  return at;
}
#endif

#if defined(__x86_64__)
// The same 32 bytes per instruction, for a processor with AVX2 (text/processor.h). The build
// targets the baseline processor, so only these functions are compiled for AVX2, each by its own
// attribute, and none runs unless the processor has it.
#define ZELVAN_AVX2 __attribute__((target("avx2")))

ZELVAN_AVX2 inline uint32_t escape_mask32(const char* at) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  // A byte is at most 0x1F exactly when its unsigned maximum with 0x1F is 0x1F.
  const __m256i limit = _mm256_set1_epi8(0x1F);
  const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, limit), limit);
  const __m256i quote = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"'));
  const __m256i backslash = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'));
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(control, _mm256_or_si256(quote, backslash))));
}

ZELVAN_AVX2 inline void copy64_avx2(char* to, const char* from) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
}

// As render_block.
ZELVAN_AVX2 inline char* render_block_avx2(const char* block, char* out) {
  size_t from = 0;
  uint64_t mask = escape_mask32(block) | uint64_t{escape_mask32(block + 32)} << 32;
  for (; mask != 0; mask &= mask - 1) {
    const size_t escaped = static_cast<size_t>(__builtin_ctzll(mask));
    copy64_avx2(out, block + from);
    out += escaped - from;
    const Escape& escape = kEscapes[static_cast<unsigned char>(block[escaped])];
    std::memcpy(out, escape.text, sizeof escape.text);
    out += escape.length;
    from = escaped + 1;
  }
  copy64_avx2(out, block + from);
  return out + (64 - from);
}

// As render_blocks.
ZELVAN_AVX2 size_t render_blocks_avx2(std::string_view text, StagedText& staged) {
  const char* data = text.data();
  size_t at = 0;
  char* out = staged.end();
  for (; at + 128 <= text.size(); at += 64) {
    out = room_for_block(staged, out);
    _mm_prefetch(data + at + byte_scan::kPrefetchDistance, _MM_HINT_T0);
    out = render_block_avx2(data + at, out);
  }
  staged.set_end(out);
  return at;
}
#endif

// The ways of rendering plain text block by block, the widest last.
using BlockRenderer = size_t (*)(std::string_view, StagedText&);
struct BlockRenderers {
  std::array<BlockRenderer, 2> renderers;
  size_t count;
};

BlockRenderers runnable_block_renderers() {
  BlockRenderers list{{}, 0};
#if ZELVAN_SIMD16
  list.renderers[list.count++] = render_blocks;
#endif
#if defined(__x86_64__)
  if (processor_has_avx2()) list.renderers[list.count++] = render_blocks_avx2;
#endif
  return list;
}

const BlockRenderers& block_renderers() {
  static const BlockRenderers list = runnable_block_renderers();
  return list;
}

// Runs between escapes, one at a time: the portable form, and the tail of the chunked one.
void render_runs(std::string_view text, size_t at, StagedText& out) {
  const char* data = text.data();
  while (at < text.size()) {
    const size_t run_end = byte_scan::unescaped_run_end(data, text.size(), at);
    out.put(std::string_view(data + at, run_end - at));
    if (run_end == text.size()) break;
    out.put_escape(static_cast<unsigned char>(data[run_end]));
    at = run_end + 1;
  }
}

// The escaped form of `text`, without quotes, by the block renderer `kernel` (the widest when
// it is past the list), which a text too short for a block never asks for.
void render_string_content(std::string_view text, StagedText& out, size_t kernel = SIZE_MAX) {
  size_t at = 0;
  if (text.size() >= 128) {
    const BlockRenderers& list = block_renderers();
    if (list.count > 0) at = list.renderers[std::min(kernel, list.count - 1)](text, out);
  }
  render_runs(text, at, out);
}

// What each byte becomes in the rendering, by its fate in the repair of ill-formed UTF-8: a
// kept byte is itself or its escape, a dropped one nothing, a replaced one U+FFFD. Indexed by
// the fate (as Utf8Fate) times 256 plus the byte; each piece is padded to eight bytes so that it
// is copied in one fixed-size move. The pieces are held as bytes, not as words, so that the copy
// puts them in the same order whatever the byte order of the machine.
struct alignas(8) PieceBytes {
  char bytes[8];
};
struct FatePieces {
  std::array<PieceBytes, 3 * 256> pieces;
  std::array<unsigned char, 3 * 256> lengths;
};

constexpr FatePieces kFatePieces = [] {
  FatePieces table{};
  const auto set = [&table](size_t index, const Escape& piece) {
    for (size_t i = 0; i < sizeof piece.text; ++i) table.pieces[index].bytes[i] = piece.text[i];
    table.lengths[index] = piece.length;
  };
  const Escape replaced{
      {kReplacementCharacter[0], kReplacementCharacter[1], kReplacementCharacter[2]}, 3};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const auto value = static_cast<unsigned char>(byte);
    set(byte,
        byte_scan::needs_escape(value) ? escape_of(value) : Escape{{static_cast<char>(value)}, 1});
    set(2 * 256 + byte, replaced);
  }
  return table;
}();

Escape fate_piece(Utf8Fate fate, char byte) {
  const size_t index = static_cast<size_t>(fate) * 256 + static_cast<unsigned char>(byte);
  Escape piece{{}, kFatePieces.lengths[index]};
  std::memcpy(piece.text, kFatePieces.pieces[index].bytes, sizeof piece.text);
  return piece;
}

#if ZELVAN_SIMD16
// Sixty-four replacement characters, for blocks that are nothing but ill-formed bytes.
constexpr auto kReplacements = [] {
  std::array<char, 64 * kReplacementCharacter.size()> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = kReplacementCharacter[i % kReplacementCharacter.size()];
  return bytes;
}();

// Renders the 64 bytes whose places in kFatePieces are `indexes`. Each byte costs a look-up
// and one fixed-size store, without a branch: in random bytes the fates change at nearly every
// byte.
char* render_by_fates(const uint16_t (&indexes)[64], char* out) {
  for (const uint16_t index : indexes) {
    std::memcpy(out, kFatePieces.pieces[index].bytes, sizeof(PieceBytes));
    out += kFatePieces.lengths[index];
  }
  return out;
}

// The places in kFatePieces of the sixteen bytes at `at`: the byte in the low half, its fate
// (0 kept, 1 dropped, 2 replaced) in the high one.
void fate_indexes(const char* at, const utf8_simd::Fates& fates, uint16_t* indexes) {
  using namespace simd16;
  const Bytes replaced = bits_and_not(splat(2), bits_or(fates.keep_lanes, fates.drop_lanes));
  const Bytes fate = bits_or(bits_and(fates.drop_lanes, splat(1)), replaced);
  store_pairs(indexes, byte_scan::load16(at), fate);
}

char* put_replacements(char* out) {
  std::memcpy(out, kReplacements.data(), kReplacements.size());
  return out + kReplacements.size();
}

// Renders `bytes` from `at` (which must be 16 or more) in 64-byte blocks while 128 bytes
// remain, repairing ill-formed UTF-8, and returns where the rest starts. Blocks of ASCII, of
// well-formed text and of nothing but ill-formed bytes each take one pass of their own; only
// blocks that mix them are rendered byte by byte.
size_t render_repaired_blocks(std::string_view bytes, size_t at, StagedText& staged) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The first bytes of a block may belong to a sequence led from the block before.
  utf8_simd::LeadReach before = utf8_simd::lead_reach(data + at - 16);
  const utf8_simd::LeadReach none = utf8_simd::no_reach();
  char* out = staged.end();
  for (; at + 128 <= bytes.size(); at += 64) {
    out = room_for_block(staged, out);
    byte_scan::prefetch_ahead(bytes.data() + at);
    const char* block = bytes.data() + at;
    if (byte_scan::is_ascii_block(block)) {
      out = render_block(block, out);
      before = none;
      continue;
    }
    if (utf8_simd::is_never_text_block(block)) {
      out = put_replacements(out);
      before = none;
      continue;
    }
    uint64_t keep = 0;
    uint64_t drop = 0;
    utf8_simd::Fates fates[4];
    for (int i = 0; i < 4; ++i) {
      const utf8_simd::LeadReach reach = utf8_simd::lead_reach(data + at + 16 * i);
      fates[i] = utf8_simd::fates(data + at + 16 * i, reach, before);
      keep |= uint64_t{fates[i].keep} << (16 * i);
      drop |= uint64_t{fates[i].drop} << (16 * i);
      before = reach;
    }
    if (keep == ~uint64_t{0}) {
      out = render_block(block, out);
    } else if ((keep | drop) == 0) {
      out = put_replacements(out);
    } else {
      uint16_t indexes[64];
      for (int i = 0; i < 4; ++i) fate_indexes(block + 16 * i, fates[i], indexes + 16 * i);
      out = render_by_fates(indexes, out);
    }
  }
  staged.set_end(out);
  return at;
}
#endif

// The text of `bytes` from `at` on, byte by byte: the portable form, and the two ends of the
// block-wise one.
void render_repaired_bytes(std::string_view bytes, size_t at, size_t end, StagedText& out) {
  for (; at < end; ++at) out.put_short(fate_piece(utf8_fate_at(bytes, at), bytes[at]));
}

// The escaped text of `bytes`, without quotes; see render_repaired_string.
void render_repaired_content(std::string_view bytes, size_t well_formed_prefix, StagedText& out) {
  render_string_content(bytes.substr(0, well_formed_prefix), out);
  size_t at = well_formed_prefix;
#if ZELVAN_SIMD16
  const size_t block_start = std::max<size_t>(at, 16);
  if (block_start + 128 <= bytes.size()) {
    render_repaired_bytes(bytes, at, block_start, out);
    at = render_repaired_blocks(bytes, block_start, out);
  }
#endif
  render_repaired_bytes(bytes, at, bytes.size(), out);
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
  void operator()(double value) const {
    sink.append(std::isfinite(value) ? float_text(value) : "null");
  }
  void operator()(const std::string& value) const { render_string(value, sink); }
  void operator()(const JsonValue::StoredString& value) const {
    StagedText out(sink, value.head.size() + (value.body ? value.body->bytes().size() : 0));
    out.put("\"");
    render_string_content(value.head, out);
    if (value.body)
      render_repaired_content(value.body->bytes(), value.body->well_formed_prefix(), out);
    out.put("\"");
    out.flush();
  }
  void operator()(const JsonValue::Array& value) const { render_array(value, sink); }
  void operator()(const JsonValue::Object& value) const { render_object(value, sink); }
};

void render_into(const JsonValue& value, JsonSink& sink) {
  std::visit(Renderer{sink}, value.storage());
}

}  // namespace

void render_string(std::string_view text, JsonSink& sink) {
  StagedText out(sink, text.size());
  out.put("\"");
  render_string_content(text, out);
  out.put("\"");
  out.flush();
}

size_t render_kernel_count() { return block_renderers().count + 1; }

void render_string_by(size_t kernel, std::string_view text, JsonSink& sink) {
  StagedText out(sink, text.size());
  out.put("\"");
  if (kernel == 0) {
    render_runs(text, 0, out);
  } else {
    render_string_content(text, out, kernel - 1);
  }
  out.put("\"");
  out.flush();
}

void render_repaired_string(std::string_view bytes, size_t well_formed_prefix, JsonSink& sink) {
  StagedText out(sink, bytes.size());
  out.put("\"");
  render_repaired_content(bytes, well_formed_prefix, out);
  out.put("\"");
  out.flush();
}

void render(const JsonValue& value, JsonSink& sink) { render_into(value, sink); }

std::string render(const JsonValue& value) {
  std::string out;
  StringSink sink(out);
  render_into(value, sink);
  return out;
}

}  // namespace zelvan
