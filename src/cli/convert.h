#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/expected.h"

namespace zelvan {

// Conversions of option values to their field types. Each returns the value, or the reason
// shown in the invalid-value error.

struct ConversionFailure {
  std::string reason;
};

// A signed 64-bit decimal integer (optional sign, digits only) that must lie in 0..=4294967295.
Expected<uint32_t, ConversionFailure> convert_process_id(std::string_view text);

// A decimal float (optional sign, digits with an optional fraction, optional exponent) or
// "inf", "infinity", "nan" in any letter case, rounded to the nearest double.
Expected<double, ConversionFailure> convert_seconds(std::string_view text);

}  // namespace zelvan
