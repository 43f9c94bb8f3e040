// In-process kernels of the result output: rendering a 64 MiB captured string as a JSON string
// literal, of text and of bytes that are not (repaired as they are rendered). Throughput is
// counted in input bytes.
// A plain memcpy of the same bytes is the yardstick: no renderer can beat one pass over memory.
// Rates are per second of CPU time, so that other work on a shared machine does not count.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "floors/random_block.h"
#include "result/render.h"
#include "text/utf8.h"

namespace {

constexpr size_t kInputSize = 64u << 20;

// Stands in for the tool's output: every rendered byte is copied once into a reused buffer,
// the way the result line has to be moved towards standard output.
class CopyingSink final : public zelvan::JsonSink {
 public:
  CopyingSink() : buffer_(kWindow, '\0') {}
  void append(std::string_view text) override {
    while (!text.empty()) {
      const size_t room = kWindow - used_;
      const size_t piece = text.size() < room ? text.size() : room;
      std::memcpy(buffer_.data() + used_, text.data(), piece);
      used_ = (used_ + piece) % kWindow;
      text.remove_prefix(piece);
    }
  }
  const char* data() const { return buffer_.data(); }

 private:
  static constexpr size_t kWindow = 1 << 20;
  std::string buffer_;
  size_t used_ = 0;
};

std::string repeated(std::string_view unit) {
  std::string text;
  text.reserve(kInputSize);
  while (text.size() + unit.size() <= kInputSize) text += unit;
  text.append(kInputSize - text.size(), 'x');
  return text;
}

// Log lines of plain ASCII; the line feeds are the only bytes that need an escape.
std::string plain_text() {
  return repeated("2024-05-01T12:00:00Z worker-7 processed request 4711 in 12 ms, status ok\n");
}

// Five escapes in every sixteen bytes: tabs, quotes, backslashes, line feeds, escape bytes.
std::string escape_heavy_text() { return repeated("ab\tcd\"ef\\gh\nij\x1bkl"); }

// Mostly valid text, multi-byte characters included, with an ill-formed sequence in every line.
std::string ill_formed_text() {
  return repeated(
      "caf\xC3\xA9 \xE2\x82\xAC 42 plain words for the rest of this line \xFF\xC0\xAF end\n");
}

void render_kernel(benchmark::State& state, const std::string& input) {
  CopyingSink sink;
  for (auto _ : state) {
    zelvan::render_string(input, sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_render_plain(benchmark::State& state) { render_kernel(state, plain_text()); }

void BM_render_escapes(benchmark::State& state) { render_kernel(state, escape_heavy_text()); }

// Bytes as a capture holds them, rendered as their text: ill-formed sequences are replaced on
// the way out, from the first one on.
void render_bytes_kernel(benchmark::State& state, const std::string& input) {
  CopyingSink sink;
  const size_t well_formed = zelvan::valid_utf8_prefix(input);
  for (auto _ : state) {
    zelvan::render_repaired_string(input, well_formed, sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_render_invalid_utf8(benchmark::State& state) {
  render_bytes_kernel(state, ill_formed_text());
}

void BM_render_ff(benchmark::State& state) {
  render_bytes_kernel(state, std::string(kInputSize, '\xFF'));
}

void BM_render_random(benchmark::State& state) {
  render_bytes_kernel(state, random_block(kInputSize));
}

// The check every capture goes through: valid text passes unchanged, without a copy.
void BM_utf8_check_valid(benchmark::State& state) {
  const std::string input =
      repeated("caf\xC3\xA9 \xE2\x82\xAC 42 plain words for the rest of this line\n");
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelvan::valid_utf8_prefix(input));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_memcpy(benchmark::State& state) {
  const std::string input = plain_text();
  CopyingSink sink;
  for (auto _ : state) {
    sink.append(input);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_escapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_invalid_utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_ff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_utf8_check_valid)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
