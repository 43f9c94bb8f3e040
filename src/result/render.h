#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result/json.h"
#include "result/json_sink.h"

namespace zelvan {

// Writes the compact form of `value` into `sink`.
void render(const JsonValue& value, JsonSink& sink);

// The compact form of `value` as a string.
std::string render(const JsonValue& value);

// Writes `text` as a JSON string literal, quotes included.
void render_string(std::string_view text, JsonSink& sink);

// The ways of writing plain text as a string literal this processor runs: the portable one
// (kernel 0), then the block-wise ones, the widest last, which render_string uses. Listed so
// that the tests and the fuzzer hold each of them to the others.
size_t render_kernel_count();
// render_string by the way numbered `kernel`, below render_kernel_count().
void render_string_by(size_t kernel, std::string_view text, JsonSink& sink);

// Writes the text of `bytes` as a JSON string literal, quotes included: each maximal subpart of
// an ill-formed UTF-8 sequence becomes U+FFFD. The first `well_formed_prefix` bytes must be
// well-formed UTF-8 ending on a whole sequence; they are not checked again.
void render_repaired_string(std::string_view bytes, size_t well_formed_prefix, JsonSink& sink);

}  // namespace zelvan
