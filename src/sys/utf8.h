#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvan {

// Length of the valid UTF-8 prefix of `bytes`.
size_t valid_utf8_prefix(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal subpart of an ill-formed sequence with
// U+FFFD. Valid input is returned as it is, without a copy.
std::string to_valid_utf8(std::string bytes);

}  // namespace zelvan
