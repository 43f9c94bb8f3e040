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

// An entry that may reach the child, with the length of its key, its rank among the entries of
// its group (so that the last of a key wins), and the eight key bytes that follow the prefix
// all keys of its group share, big-endian: most comparisons of a sort then decide on this one
// number without reading the entry.
struct Candidate {
  uint64_t head;
  const char* entry;
  uint32_t key_length;
  uint32_t rank;

  std::string_view key() const { return {entry, key_length}; }
};

using Group = std::vector<Candidate>;

void add_candidate(const char* entry, size_t key_length, Group& group) {
  group.push_back(
      {0, entry, static_cast<uint32_t>(key_length), static_cast<uint32_t>(group.size())});
}

// A leading "=" belongs to the key, so the separator is searched from index 1.
void add_inherited(char* entry, Group& group) {
  const std::string_view text(entry);
  if (text.size() < 2) return;
  const size_t separator = text.find('=', 1);
  if (separator == std::string_view::npos) return;
  add_candidate(entry, separator, group);
}

// How many first bytes `a` and `b` share, compared eight at a time: keys often share a prefix
// longer than a word ("npm_config_", a project's own), and a call to memcmp for each of the
// n log n comparisons of a large environment costs more than the comparing itself.
size_t common_length(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  while (i < common && a[i] == b[i]) ++i;
  return i;
}

// The byte order of two keys: the first byte they do not share decides, else the shorter first.
int compare_keys(std::string_view a, std::string_view b) {
  const size_t i = common_length(a, b);
  if (i < a.size() && i < b.size())
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

size_t shared_prefix_length(const Group& group) {
  if (group.empty()) return 0;
  std::string_view shared = group.front().key();
  for (const Candidate& candidate : group)
    shared = shared.substr(0, common_length(shared, candidate.key()));
  return shared.size();
}

// Up to eight key bytes from `offset` as a big-endian number, zero-padded: keys hold no NUL,
// so a key that ends sooner orders first, as it must.
uint64_t head_at(std::string_view key, size_t offset) {
  if (offset + 8 <= key.size()) {
    uint64_t word;
    std::memcpy(&word, key.data() + offset, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = offset + i;
    head = (head << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
  }
  return head;
}

// Byte order of the keys, equal keys in rank order.
struct KeyOrder {
  size_t shared;
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.head != b.head) return a.head < b.head;
    const int order = compare_keys(a.key().substr(shared), b.key().substr(shared));
    return order != 0 ? order < 0 : a.rank < b.rank;
  }
};

// Below this many entries a comparison sort is cheaper than another pass of the radix sort.
constexpr size_t kRadixFrom = 32;

// Sorts the candidates from `first` to `last`, whose heads agree in their bytes above `level`
// (0 the most significant), a byte of the head at a time: each pass counts the entries per byte
// value and moves each to its bucket in place, so a large environment costs a few passes over
// it instead of n log n comparisons, and no second array. Buckets too small for another pass,
// and entries whose heads agree in full, are left to the comparison, which also puts equal
// keys in rank order.
void radix_sort(Candidate* first, Candidate* last, int level, const KeyOrder& order) {
  while (static_cast<size_t>(last - first) >= kRadixFrom && level < 8) {
    const int shift = 56 - 8 * level;
    const auto digit = [shift](const Candidate& c) { return (c.head >> shift) & 0xFF; };
    // Keys are mostly text, whose bytes at one place span a few values: only the buckets
    // between the least and the greatest are walked.
    uint32_t count[256] = {};
    uint64_t least = 255;
    uint64_t greatest = 0;
    for (const Candidate* c = first; c != last; ++c) {
      const uint64_t d = digit(*c);
      ++count[d];
      least = std::min(least, d);
      greatest = std::max(greatest, d);
    }
    ++level;
    if (least == greatest) continue;
    const int low = static_cast<int>(least);
    const int high = static_cast<int>(greatest);
    uint32_t next[256];
    uint32_t end[256];
    uint32_t at = 0;
    for (int b = low; b <= high; ++b) {
      next[b] = at;
      at += count[b];
      end[b] = at;
    }
    for (int b = low; b <= high; ++b) {
      while (next[b] < end[b]) {
        const uint64_t d = digit(first[next[b]]);
        if (static_cast<int>(d) == b) {
          ++next[b];
        } else {
          std::swap(first[next[b]], first[next[d]++]);
        }
      }
    }
    uint32_t start = 0;
    for (int b = low; b <= high; ++b) {
      if (end[b] - start > 1) radix_sort(first + start, first + end[b], level, order);
      start = end[b];
    }
    return;
  }
  std::sort(first, last, order);
}

void sort_group(Group& group) {
  const size_t shared = shared_prefix_length(group);
  for (Candidate& candidate : group) candidate.head = head_at(candidate.key(), shared);
  radix_sort(group.data(), group.data() + group.size(), 0, KeyOrder{shared});
}

// Past the run of entries that have the key of group[i]; the last of the run is the one kept.
// Keys of different heads differ.
size_t run_end(const Group& group, size_t i) {
  size_t end = i + 1;
  while (end < group.size() && group[end].head == group[i].head &&
         group[end].key() == group[i].key())
    ++end;
  return end;
}

size_t entry_count(char* const* block) {
  size_t count = 0;
  while (block && block[count]) ++count;
  return count;
}

}  // namespace

// The inherited entries and the overrides are sorted apart, each group with the prefix its own
// keys share (a family of overrides often has one), then merged, an override replacing an
// inherited entry of its key.
EnvironmentBlock build_child_environment(char* const* block,
                                         std::span<const std::string_view> overrides) {
  Group inherited;
  inherited.reserve(entry_count(block));
  for (char* const* entry = block; entry && *entry; ++entry) add_inherited(*entry, inherited);
  Group given;
  given.reserve(overrides.size());
  for (const std::string_view entry : overrides)
    add_candidate(entry.data(), entry.find('='), given);
  sort_group(inherited);
  sort_group(given);

  std::vector<char*> pointers;
  pointers.reserve(inherited.size() + given.size() + 1);
  size_t i = 0;
  size_t j = 0;
  while (i < inherited.size() || j < given.size()) {
    const int order = i == inherited.size() ? 1
                      : j == given.size()   ? -1
                                            : compare_keys(inherited[i].key(), given[j].key());
    if (order < 0) {
      i = run_end(inherited, i);
      pointers.push_back(const_cast<char*>(inherited[i - 1].entry));
      continue;
    }
    if (order == 0) i = run_end(inherited, i);
    j = run_end(given, j);
    pointers.push_back(const_cast<char*>(given[j - 1].entry));
  }
  pointers.push_back(nullptr);
  return EnvironmentBlock(std::move(pointers));
}

}  // namespace zelvan
