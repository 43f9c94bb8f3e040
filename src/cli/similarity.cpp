/*
 * Scores how alike two words are and picks the candidates close enough to a typed word to suggest.
 * Both texts are first decoded to code points, so an accented letter weighs as much as a plain
 * one. The score then pairs equal characters that lie near each other and takes off for pairs out
 * of order; the selection runs it once per candidate, filters and sorts.
 */
#include "cli/similarity.h"

#include <algorithm>
#include <string>
#include <utility>

#include "text/utf8.h"

namespace zelvan {
namespace {

constexpr double kSimilarityThreshold = 0.7;

// Decodes text that is known to be valid UTF-8.
std::u32string code_points(std::string_view text) {
  std::u32string points;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Never zero, so that a stray byte cannot stall the walk.
    const int length = std::max(1, utf8_sequence_length(lead));
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length && at + i < text.size(); ++i)
      point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    points.push_back(point);
    at += static_cast<size_t>(length);
  }
  return points;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  const std::u32string a = code_points(a_text);
  const std::u32string b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Half the longer length minus one, so lengths 6 and 5 give 2. The test keeps the unsigned
  // subtraction from wrapping when the longer text has one character.
  const size_t window =
      std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t low = i > window ? i - window : 0;
    const size_t high = std::min(b.size(), i + window + 1);
    for (size_t j = low; j < high; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  // Matched characters taken in order from both sides; each pair that differs is half a
  // transposition.
  size_t half_transpositions = 0;
  // Both sides hold the same number of matched characters, so the inner walk stops before the end
  // of `b`.
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++half_transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(half_transpositions / 2);
  // "spwan" against "spawn": m = 5, two pairs differ, t = 1, so (1 + 1 + 0.8) / 3 = 0.93.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
         3.0;
}

std::vector<std::string_view> similar_names(std::string_view typed,
                                            std::span<const std::string_view> candidates) {
  std::vector<std::pair<double, std::string_view>> scored;
  for (const std::string_view candidate : candidates) {
    const double similarity = jaro_similarity(typed, candidate);
    if (similarity > kSimilarityThreshold) scored.emplace_back(similarity, candidate);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string_view> names;
  for (const auto& entry : scored) names.push_back(entry.second);
  return names;
}

}  // namespace zelvan
