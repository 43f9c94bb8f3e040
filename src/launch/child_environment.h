#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan {

// A NUL-terminated array of "KEY=VALUE" entries, ready for execve or posix_spawnp. It points
// into the blocks it was built from (the tool's environment and the request's overrides) and
// is valid while they live unchanged.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(std::vector<char*> pointers);

  char* const* pointers() const { return pointers_.data(); }
  // The value of the first entry named `key`, as getenv would find it.
  std::optional<std::string> find(std::string_view key) const;

 private:
  std::vector<char*> pointers_;
};

// The tool's environment `block` reduced to one value per key (later entries win; entries
// under 2 bytes or without "=" at index 1 or later are skipped), with the "KEY=VALUE"
// `overrides` applied in order (key before the first "="; the last of a key wins), emitted in
// ascending key byte order. Each override is followed by a NUL where it lies. Sorting once keeps
// this at n log n however many entries there are; nothing is copied.
EnvironmentBlock build_child_environment(char* const* block,
                                         std::span<const std::string_view> overrides);

}  // namespace zelvan
