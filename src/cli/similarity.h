#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace zelvan {

// Jaro similarity of two valid UTF-8 strings, compared by Unicode code point: 1 for two empty
// strings, 0 when only one is empty.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidates whose similarity to `typed` is strictly above 0.7, in ascending order of
// similarity, equal ones in candidate order (so the best one, ties going to the later
// candidate, is the last).
std::vector<std::string_view> similar_names(std::string_view typed,
                                            std::span<const std::string_view> candidates);

}  // namespace zelvan
