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

// Writes the text of `bytes` as a JSON string literal, quotes included: each maximal subpart of
// an ill-formed UTF-8 sequence becomes U+FFFD. The first `well_formed_prefix` bytes must be
// well-formed UTF-8 ending on a whole sequence; they are not checked again.
void render_repaired_string(std::string_view bytes, size_t well_formed_prefix, JsonSink& sink);

}  // namespace zelvan
