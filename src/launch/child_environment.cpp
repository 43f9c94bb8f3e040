#include "launch/child_environment.h"

#include <algorithm>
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

// An entry that may reach the child: its key, the whole entry, and its rank (inherited entries
// first, then the overrides, each in their own order), so that the last of a key wins.
struct Candidate {
  std::string_view key;
  char* entry;
  size_t rank;
};

// A leading "=" belongs to the key, so the separator is searched from index 1.
void add_inherited(char* entry, std::vector<Candidate>& candidates) {
  const std::string_view text(entry);
  if (text.size() < 2) return;
  const size_t separator = text.find('=', 1);
  if (separator == std::string_view::npos) return;
  candidates.push_back({text.substr(0, separator), entry, candidates.size()});
}

size_t entry_count(char* const* block) {
  size_t count = 0;
  while (block && block[count]) ++count;
  return count;
}

}  // namespace

EnvironmentBlock build_child_environment(char* const* block, std::span<EnvOverride> overrides) {
  std::vector<Candidate> candidates;
  candidates.reserve(entry_count(block) + overrides.size());
  for (char* const* entry = block; entry && *entry; ++entry) add_inherited(*entry, candidates);
  for (EnvOverride& override : overrides)
    candidates.push_back({override.key(), override.entry.data(), candidates.size()});

  // string_view compares like memcmp, which is the byte order the child must see.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (const int order = a.key.compare(b.key); order != 0) return order < 0;
    return a.rank < b.rank;
  });

  std::vector<char*> pointers;
  pointers.reserve(candidates.size() + 1);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const bool superseded = i + 1 < candidates.size() && candidates[i + 1].key == candidates[i].key;
    if (!superseded) pointers.push_back(candidates[i].entry);
  }
  pointers.push_back(nullptr);
  return EnvironmentBlock(std::move(pointers));
}

}  // namespace zelvan
