#include "launch/child_environment.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zelvan {

EnvironmentBlock::EnvironmentBlock(std::vector<char*> pointers) : pointers_(std::move(pointers)) {
  if (pointers_.empty() || pointers_.back() != nullptr) pointers_.push_back(nullptr);
}

std::optional<std::string> EnvironmentBlock::find(std::string_view key) const {
  for (const char* const* entry = pointers_.data(); *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > key.size() && text.starts_with(key) && text[key.size()] == '=')
      return std::string(text.substr(key.size() + 1));
  }
  return std::nullopt;
}

namespace {

// An entry that may reach the child, with the length of its key and its rank (inherited
// entries first, then the overrides, each in their own order), so that the last of a key
// wins. Kept small: tens of thousands of them are sorted.
struct Candidate {
  char* entry;
  uint32_t key_length;
  uint32_t rank;

  std::string_view key() const { return {entry, key_length}; }
};

void add_candidate(char* entry, size_t key_length, std::vector<Candidate>& candidates) {
  candidates.push_back({entry, static_cast<uint32_t>(key_length),
                        static_cast<uint32_t>(candidates.size())});
}

// A leading "=" belongs to the key, so the separator is searched from index 1.
void add_inherited(char* entry, std::vector<Candidate>& candidates) {
  const std::string_view text(entry);
  if (text.size() < 2) return;
  const size_t separator = text.find('=', 1);
  if (separator == std::string_view::npos) return;
  add_candidate(entry, separator, candidates);
}

// The byte order of two keys, compared eight bytes at a time. Keys often share a prefix longer
// than a word ("npm_config_", a project's own), and a call to memcmp for each of the n log n
// comparisons of a large environment costs more than the comparing itself.
int compare_keys(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  }
  for (; i < common; ++i) {
    const auto p = static_cast<unsigned char>(a[i]);
    const auto q = static_cast<unsigned char>(b[i]);
    if (p != q) return p < q ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

size_t entry_count(char* const* block) {
  size_t count = 0;
  while (block && block[count]) ++count;
  return count;
}

}  // namespace

EnvironmentBlock build_child_environment(char* const* block,
                                         std::span<std::string> overrides) {
  std::vector<Candidate> candidates;
  candidates.reserve(entry_count(block) + overrides.size());
  for (char* const* entry = block; entry && *entry; ++entry) add_inherited(*entry, candidates);
  for (std::string& entry : overrides) add_candidate(entry.data(), entry.find('='), candidates);

  // Unsigned byte order, as memcmp gives it, is the order the child must see.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (const int order = compare_keys(a.key(), b.key()); order != 0) return order < 0;
    return a.rank < b.rank;
  });

  std::vector<char*> pointers;
  pointers.reserve(candidates.size() + 1);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const bool superseded =
        i + 1 < candidates.size() && candidates[i + 1].key() == candidates[i].key();
    if (!superseded) pointers.push_back(candidates[i].entry);
  }
  pointers.push_back(nullptr);
  return EnvironmentBlock(std::move(pointers));
}

}  // namespace zelvan
